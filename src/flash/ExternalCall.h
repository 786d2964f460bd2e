#pragma once
// The external-call document that the launcher and Flash movies exchange:
//   <invoke name="NAME" returntype="xml"><arguments>ARGUMENTS</arguments></invoke>
// Text goes in unchanged: the launcher never escapes markup in names or arguments.
#include <QJsonArray>
#include <QString>

#include <optional>

// Request for `name` with no argument.
QString BuildRequest(const QString &name);
// Request for `name` with one string argument.
QString BuildRequest(const QString &name, const QString &argument);

// The requests the launcher keeps ready-made: one whole, two as head and tail.
extern const QString kSetIsDesktopRequest;
extern const QString kGetUserDataHead;
extern const QString kGetUserDataTail;
extern const QString kProgressHead;
extern const QString kProgressTail;
QString BuildGetUserDataRequest(const QString &report);
QString BuildProgressRequest(int percent);

enum class ExtractMode {
    Plain,
    // For the result of "getUnfinishedInfo": a backslash followed by "n" becomes a line feed.
    BackslashNToLineFeed,
};

// The first string value of a call result or request, by the launcher's positional rule
// (UTF-16 units, case-sensitive, entities left as they are). Never fails: a document
// without a complete string yields whatever the rule finds, usually nothing.
QString ExtractStringValue(const QString &document, ExtractMode mode = ExtractMode::Plain);

// An incoming request names `name` when the name occurs anywhere in it.
bool RequestMatches(const QString &request, const QString &name);

// A request read the way the player reads it, for delivery to the movie. Markup that the
// launcher leaves unescaped inside a string is taken as text up to the closing tag.
// Each argument is tagged so that JSON can carry every type of the format:
//   ["s", text]  ["n", number or "NaN"/"Infinity"/"-Infinity"]  ["t"]  ["f"]  ["l"] (null)
//   ["u"] (undefined)  ["a", [values]]  ["o", [[key, value], ...]]
// Arrays and objects nested more than 256 deep are refused.
struct InvokeRequest {
    QString name;
    QJsonArray arguments;
};
std::optional<InvokeRequest> ParseInvokeRequest(const QString &document);
