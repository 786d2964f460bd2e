#pragma once
#include <QString>

#include <vector>

class QWebEngineProfile;

// Registers the "app" scheme the login page speaks; must run before the application
// object exists.
void RegisterAppScheme();

// Work on the profile folder at `storagePath` once this launcher holds it and before the
// engine opens it: where what the cache cleaner left for the next start is carried out.
// Set before the first TorvaneWebProfile(); none by default.
using WebProfilePreparation = void (*)(const QString &storagePath);
void SetWebProfilePreparation(WebProfilePreparation prepare);

// The launcher's own persistent web profile: cookies, HTTP cache and the Flash
// runtime's local storage, kept between runs under the data directory.
QWebEngineProfile *TorvaneWebProfile();

// The profile folders of the other slots of this launcher's data directory: those that the
// player's other launchers use or used. Empty before TorvaneWebProfile() made a profile of
// its own.
struct ProfileSlot {
    int slot = -1;
    QString storage;   // the profile folder
    QString cache;     // its HTTP cache folder, beside it
    QString lockPath;  // the lock file whose slot `slot` a launcher holds while it uses them
};
std::vector<ProfileSlot> OtherProfileSlots();

// Whether an entry of the data directory belongs to a launcher's web profile (its storage,
// its cache, the lock that gives each running launcher its own): never deleted as a file.
bool IsWebProfileEntry(const QString &name);
