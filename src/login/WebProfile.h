#pragma once
class QWebEngineProfile;

// Registers the "app" scheme the login page speaks; must run before the application
// object exists.
void RegisterAppScheme();

// The launcher's own persistent web profile: cookies, HTTP cache and the Flash
// runtime's local storage, kept between runs under the data directory.
QWebEngineProfile *TorvaneWebProfile();
