#pragma once
// A movie's POST link (navigateToURL with POST data), handed to the player's browser whole:
// the launcher writes a page that submits the form at once and opens that page outside.
#include <QString>
#include <QUrl>

#include <utility>
#include <vector>

using PostFields = std::vector<std::pair<QString, QString>>;

// The page that posts `fields` to `action` (an http or https address) as soon as it loads.
QString PostPageHtml(const QUrl &action, const PostFields &fields);

// Writes the page to a folder only this user can read and opens it in the player's browser;
// false, and nothing opened, when `action` is not a web address or the page cannot be written.
bool OpenPostInBrowser(const QUrl &action, const PostFields &fields);
