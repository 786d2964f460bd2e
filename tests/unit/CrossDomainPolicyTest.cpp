// A host's crossdomain.xml read by the desktop Flash player's rules.
#include "flash/CrossDomainPolicy.h"

#include <gtest/gtest.h>

namespace {

// The movies and the targets are on different hosts, so each request needs the target host's
// consent. They come in http and https to cover the four scheme pairs. The address movie has a
// port, which the grants for it do not mention and which must not prevent a match.
const QUrl kHttpMovie(QStringLiteral("http://game.example.com/client/main.swf"));
const QUrl kHttpsMovie(QStringLiteral("https://game.example.com/client/main.swf"));
const QUrl kIpMovie(QStringLiteral("http://192.0.2.7:8080/main.swf"));
const QUrl kHttpTarget(QStringLiteral("http://cdn.example.net/art/a.png"));
const QUrl kHttpsTarget(QStringLiteral("https://cdn.example.net/art/a.png"));

// Wraps `children` in a well-formed document. The size cases below count on the wrapper staying
// small, so it should not grow much.
QByteArray Policy(const QByteArray &children)
{
    return "<?xml version=\"1.0\"?>\n"
           "<!DOCTYPE cross-domain-policy SYSTEM \"http://www.adobe.com/xml/dtds/cross-domain-policy.dtd\">\n"
           "<cross-domain-policy>" +
           children + "</cross-domain-policy>";
}

// Leaves out the "secure" attribute, so these grants have its default meaning. The domain is
// inserted without escaping and must not contain quotes or markup.
QByteArray From(const char *domain)
{
    return "<allow-access-from domain=\"" + QByteArray(domain) + "\"/>";
}

struct Case {
    const char *what;
    // The HTTP status with which the policy file was answered, not that of the request the movie
    // wants to make.
    int status;
    QByteArray body;
    // The value of the X-Permitted-Cross-Domain-Policies header that came with the policy; empty
    // stands for no such header.
    QByteArray permitted;
    // Its scheme counts as the scheme of the policy, and the movie's host is what the grants are
    // matched against.
    QUrl target;
    QUrl movie;
    // Names only. Custom ones need a grant of their own in addition to the access grant.
    QStringList headers;
    bool allowed;
};

}  // namespace

TEST(CrossDomainPolicy, DecidesAsThePlayerDid)
{
    const QByteArray any = "<allow-access-from domain=\"*\"/>";
    // Without secure="false" a grant holds only when the movie and the target share a scheme. The
    // rows below check this in both directions, so an https movie is also refused by a plain http
    // policy.
    const QByteArray anyInsecure = "<allow-access-from domain=\"*\" secure=\"false\"/>";
    // A refusal anywhere wins over a grant, wherever it stands: site-control "none" after the
    // grant, an unknown site-control value, or a header list containing "none-this-response". A
    // document that breaks after a valid grant grants nothing, so the text must be parsed to its
    // end before a grant counts. The wrapper, the grant and the comment marks take 197 bytes. With
    // a filler of kMaxPolicyBytes the body is that much too large, and with 300 bytes less it
    // stays 103 under the bound.
    const std::vector<Case> cases = {
        {"any domain", 200, Policy(any), {}, kHttpTarget, kHttpMovie, {}, true},
        {"exact name", 200, Policy(From("game.example.com")), {}, kHttpTarget, kHttpMovie, {}, true},
        {"exact name in other case", 200, Policy(From("GAME.Example.COM")), {}, kHttpTarget,
         kHttpMovie, {}, true},
        {"another name", 200, Policy(From("www.example.com")), {}, kHttpTarget, kHttpMovie, {},
         false},
        {"a name that only ends the same", 200, Policy(From("example.com")), {}, kHttpTarget,
         kHttpMovie, {}, false},
        {"subdomain wildcard", 200, Policy(From("*.example.com")), {}, kHttpTarget, kHttpMovie,
         {}, true},
        {"subdomain wildcard covers the bare name", 200, Policy(From("*.game.example.com")), {},
         kHttpTarget, kHttpMovie, {}, true},
        {"subdomain wildcard of another domain", 200, Policy(From("*.ample.com")), {},
         kHttpTarget, kHttpMovie, {}, false},
        {"wildcard inside a name", 200, Policy(From("game.*.com")), {}, kHttpTarget, kHttpMovie,
         {}, false},
        {"several grants, one matching", 200,
         Policy("<allow-access-from domain=\"a.org\"/><allow-access-from domain=\"*.example.com\"/>"), {}, kHttpTarget,
         kHttpMovie, {}, true},
        {"exact address", 200, Policy(From("192.0.2.7")), {}, kHttpTarget, kIpMovie, {}, true},
        {"another address", 200, Policy(From("192.0.2.8")), {}, kHttpTarget, kIpMovie, {},
         false},
        {"no wildcard over addresses", 200, Policy(From("*.0.2.7")), {}, kHttpTarget, kIpMovie,
         {}, false},
        {"any domain covers addresses", 200, Policy(any), {}, kHttpTarget, kIpMovie, {}, true},
        {"no grant at all", 200, Policy(""), {}, kHttpTarget, kHttpMovie, {}, false},
        {"a grant nested deeper counts for nothing", 200, Policy("<x>" + any + "</x>"), {}, kHttpTarget, kHttpMovie, {},
         false},
        {"an empty domain", 200, Policy(From("")), {}, kHttpTarget, kHttpMovie, {}, false},

        {"https policy, https movie", 200, Policy(any), {}, kHttpsTarget, kHttpsMovie, {}, true},
        {"https policy, http movie", 200, Policy(any), {}, kHttpsTarget, kHttpMovie, {}, false},
        {"https policy, http movie, secure=false", 200, Policy(anyInsecure), {}, kHttpsTarget, kHttpMovie, {}, true},
        {"https policy, http movie, secure=FALSE", 200,
         Policy("<allow-access-from domain=\"*\" secure=\"FALSE\"/>"), {}, kHttpsTarget, kHttpMovie, {}, true},
        {"https policy, http movie, secure=true", 200, Policy("<allow-access-from domain=\"*\" secure=\"true\"/>"), {},
         kHttpsTarget, kHttpMovie, {}, false},
        {"http policy, https movie", 200, Policy(any), {}, kHttpTarget, kHttpsMovie, {}, false},
        {"http policy, https movie, secure=false", 200, Policy(anyInsecure), {}, kHttpTarget, kHttpsMovie, {}, true},

        {"site-control master-only", 200,
         Policy("<site-control permitted-cross-domain-policies=\"master-only\"/>" + any), {}, kHttpTarget, kHttpMovie,
         {}, true},
        {"site-control all", 200, Policy("<site-control permitted-cross-domain-policies=\"all\"/>" + any), {},
         kHttpTarget, kHttpMovie, {}, true},
        {"site-control by-content-type", 200,
         Policy("<site-control permitted-cross-domain-policies=\"by-content-type\"/>" + any), {}, kHttpTarget,
         kHttpMovie, {}, true},
        {"site-control none", 200, Policy("<site-control permitted-cross-domain-policies=\"none\"/>" + any), {},
         kHttpTarget, kHttpMovie, {}, false},
        {"site-control none after the grant", 200,
         Policy(any + "<site-control permitted-cross-domain-policies=\"NONE\"/>"), {}, kHttpTarget, kHttpMovie, {},
         false},
        {"site-control of unknown value", 200,
         Policy("<site-control permitted-cross-domain-policies=\"maybe\"/>" + any), {}, kHttpTarget, kHttpMovie, {},
         false},
        {"header X-Permitted-Cross-Domain-Policies: none", 200, Policy(any), "none", kHttpTarget, kHttpMovie, {},
         false},
        {"header none-this-response", 200, Policy(any), "master-only, none-this-response", kHttpTarget, kHttpMovie, {},
         false},
        {"header master-only", 200, Policy(any), "master-only", kHttpTarget, kHttpMovie, {}, true},

        {"not found", 404, Policy(any), {}, kHttpTarget, kHttpMovie, {}, false},
        {"server error", 500, Policy(any), {}, kHttpTarget, kHttpMovie, {}, false},
        {"a redirect", 302, Policy(any), {}, kHttpTarget, kHttpMovie, {}, false},
        {"204", 204, QByteArray(), {}, kHttpTarget, kHttpMovie, {}, false},
        {"not XML", 200, "<html><body>hello", {}, kHttpTarget, kHttpMovie, {}, false},
        {"plain text", 200, "allow everyone", {}, kHttpTarget, kHttpMovie, {}, false},
        {"broken after the grant", 200, "<cross-domain-policy>" + any + "<oops></cross-domain-policy>", {}, kHttpTarget,
         kHttpMovie, {}, false},
        {"wrong root", 200, "<policy>" + any + "</policy>", {}, kHttpTarget, kHttpMovie, {}, false},
        {"empty", 200, "", {}, kHttpTarget, kHttpMovie, {}, false},
        {"too large", 200, Policy(any + "<!--" + QByteArray(kMaxPolicyBytes, 'x') + "-->"), {}, kHttpTarget, kHttpMovie,
         {}, false},
        {"just under the bound", 200, Policy(any + "<!--" + QByteArray(kMaxPolicyBytes - 300, 'x') + "-->"), {},
         kHttpTarget, kHttpMovie, {}, true},

        {"ordinary headers need no grant", 200, Policy(any), {}, kHttpTarget, kHttpMovie,
         {"Content-Type", "accept", "Accept-Language", "Content-Language"}, true},
        {"a custom header without a grant", 200, Policy(any), {}, kHttpTarget, kHttpMovie, {"X-Session"}, false},
        {"a custom header granted by name", 200,
         Policy(any + "<allow-http-request-headers-from domain=\"*.example.com\" headers=\"X-Other, x-session\"/>"), {},
         kHttpTarget, kHttpMovie, {"X-Session"}, true},
        {"granted by a suffix wildcard", 200,
         Policy(any + "<allow-http-request-headers-from domain=\"*\" headers=\"X-Game-*\"/>"), {}, kHttpTarget,
         kHttpMovie, {"X-Game-Token", "Content-Type"}, true},
        {"the suffix wildcard covers only its prefix", 200,
         Policy(any + "<allow-http-request-headers-from domain=\"*\" headers=\"X-Game-*\"/>"), {}, kHttpTarget,
         kHttpMovie, {"X-Gam"}, false},
        {"all headers granted", 200, Policy(any + "<allow-http-request-headers-from domain=\"*\" headers=\"*\"/>"), {},
         kHttpTarget, kHttpMovie, {"SOAPAction", "X-A"}, true},
        {"a grant for another domain", 200,
         Policy(any + "<allow-http-request-headers-from domain=\"www.example.org\" headers=\"*\"/>"), {}, kHttpTarget,
         kHttpMovie, {"X-Session"}, false},
        {"one of two headers not granted", 200,
         Policy(any + "<allow-http-request-headers-from domain=\"*\" headers=\"X-A\"/>"), {}, kHttpTarget, kHttpMovie,
         {"X-A", "X-B"}, false},
        {"a header grant of https for an http movie", 200,
         Policy(anyInsecure + "<allow-http-request-headers-from domain=\"*\" headers=\"*\"/>"), {}, kHttpsTarget,
         kHttpMovie, {"X-A"}, false},
        {"a header grant of https, secure=false", 200,
         Policy(anyInsecure + "<allow-http-request-headers-from domain=\"*\" headers=\"*\" secure=\"false\"/>"), {},
         kHttpsTarget, kHttpMovie, {"X-A"}, true},
        {"headers granted without access", 200, Policy("<allow-http-request-headers-from domain=\"*\" headers=\"*\"/>"),
         {}, kHttpTarget, kHttpMovie, {"X-A"}, false},
        {"a header never sent, even granted", 200,
         Policy(any + "<allow-http-request-headers-from domain=\"*\" headers=\"*\"/>"), {}, kHttpTarget, kHttpMovie,
         {"Cookie"}, false},
        {"connection headers never sent", 200,
         Policy(any + "<allow-http-request-headers-from domain=\"*\" headers=\"*\"/>"), {}, kHttpTarget, kHttpMovie,
         {"Proxy-Authorization"}, false},
    };
    // The two steps are separate: reading the answer gives a policy that does not depend on the
    // request, and the decision then applies it to one target, movie and set of headers. A failed
    // row does not stop the others.
    for (const Case &c : cases) {
        const CrossDomainPolicy policy = ReadCrossDomainPolicy(c.status, c.body, c.permitted);
        // Each custom header must be covered, so "X-A" granted and "X-B" not means refusal.
        // "X-Game-*" covers "X-Game-Token" but not "X-Gam". Cookie and Proxy-Authorization are
        // refused even under "*", and a header grant follows the scheme rule by its own "secure"
        // attribute, whatever the access grant says.
        const CrossHostDecision decision = DecideCrossHostRequest(policy, c.target, c.movie, c.headers);
        EXPECT_EQ(decision.allowed, c.allowed) << c.what << ": " << decision.reason.toStdString();
        // A refusal has to carry a reason.
        if (!decision.allowed) {
            EXPECT_FALSE(decision.reason.isEmpty()) << c.what;
        }
    }
}

TEST(CrossDomainPolicy, DomainPatterns)
{
    // A wildcard is either "*" alone or "*." followed by a domain; "*.", "*.*" and "**" match
    // nothing here. The comparison keeps to label borders: "*.example.com" takes "example.com" and
    // "a.b.example.com", but not "badexample.com". Addresses are matched only whole or by "*", so
    // "*.0.0.1" does not take 127.0.0.1. An IPv6 pattern may have brackets, though the host comes
    // without them.
    const struct {
        const char *pattern;
        const char *host;
        bool matches;
    } cases[] = {
        {"*", "anything.example", true},
        {"*.example.com", "example.com", true},
        {"*.example.com", "a.b.example.com", true},
        {"*.example.com", "badexample.com", false},
        {"*.example.com", "example.com.evil.net", false},
        {"*.", "example.com", false},
        {"*.*", "example.com", false},
        {"**", "example.com", false},
        {"Example.COM", "example.com", true},
        {"localhost", "LOCALHOST", true},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "localhost", false},
        {"*.0.0.1", "127.0.0.1", false},
        {"[::1]", "::1", true},
        {"::1", "::1", true},
        {"", "example.com", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PolicyDomainMatches(c.pattern, c.host), c.matches) << c.pattern << " / " << c.host;
}

TEST(CrossDomainPolicy, RedirectsAreFollowedAsTheEngineFollowsThem)
{
    // The path has two levels and a query to test relative targets: "../z" is resolved from the
    // folder "/x/" and gives "/z", and the query is not carried over.
    const QUrl from(QStringLiteral("http://a.example/x/y?q=1"));
    // 301 and 302 turn only POST into GET, so PUT keeps its method and body. 303 turns PUT into
    // GET as well but leaves HEAD alone. 307 and 308 change nothing. A GET has no body to keep,
    // which is why its rows say false even for 307.
    const struct {
        const char *what;
        QByteArray method;
        int status;
        QByteArray location;
        // Null means that the redirect must not be followed; the two fields after it are then not
        // looked at.
        const char *url;
        QByteArray nextMethod;
        bool keepsBody;
    } cases[] = {
        {"absolute", "GET", 302, "http://b.example/z", "http://b.example/z", "GET", false},
        {"relative", "GET", 301, "../z", "http://a.example/z", "GET", false},
        {"https", "GET", 307, "https://b.example/z#frag", "https://b.example/z", "GET", false},
        {"POST by 302 becomes GET", "POST", 302, "/z", "http://a.example/z", "GET", false},
        {"POST by 301 becomes GET", "POST", 301, "/z", "http://a.example/z", "GET", false},
        {"POST by 303 becomes GET", "POST", 303, "/z", "http://a.example/z", "GET", false},
        {"PUT by 303 becomes GET", "PUT", 303, "/z", "http://a.example/z", "GET", false},
        {"HEAD by 303 stays", "HEAD", 303, "/z", "http://a.example/z", "HEAD", false},
        {"POST by 307 keeps its body", "POST", 307, "/z", "http://a.example/z", "POST", true},
        {"POST by 308 keeps its body", "POST", 308, "/z", "http://a.example/z", "POST", true},
        {"PUT by 302 keeps its body", "PUT", 302, "/z", "http://a.example/z", "PUT", true},
        {"to a file", "GET", 302, "file:///etc/passwd", nullptr, "", false},
        {"to another scheme", "GET", 302, "ftp://b.example/z", nullptr, "", false},
        {"to script", "GET", 302, "javascript:alert(1)", nullptr, "", false},
        {"with a user", "GET", 302, "http://user:pw@b.example/", nullptr, "", false},
        {"without Location", "GET", 302, "", nullptr, "", false},
        {"not a redirect", "GET", 200, "http://b.example/", nullptr, "", false},
        {"300 is not followed", "GET", 300, "http://b.example/", nullptr, "", false},
        {"304 is not followed", "GET", 304, "http://b.example/", nullptr, "", false},
    };
    for (const auto &c : cases) {
        const std::optional<RedirectStep> step = FollowRedirect(from, c.method, c.status, c.location);
        // Refusals are an empty result, whether the status is no redirect to follow, Location is
        // missing, the scheme is not http or https, or the address contains a user name.
        if (!c.url) {
            EXPECT_FALSE(step) << c.what;
            continue;
        }
        // Ends the test here, since the lines below read through the optional and must not do so
        // when it is empty.
        ASSERT_TRUE(step) << c.what;
        EXPECT_EQ(step->url, QUrl(QString::fromLatin1(c.url))) << c.what;
        EXPECT_EQ(step->method, c.nextMethod) << c.what;
        EXPECT_EQ(step->keepsBody, c.keepsBody) << c.what;
    }
}

TEST(CrossDomainPolicy, OriginsAndTheHeadersThePageSees)
{
    // Origins are compared as text, so the host is put in lower case and the port is always
    // written out, 80 for http and 443 for https. Two spellings of one origin then come out equal.
    EXPECT_EQ(OriginOf(QUrl("http://Example.com/a")), "http://example.com:80");
    EXPECT_EQ(OriginOf(QUrl("https://example.com/a")), "https://example.com:443");
    EXPECT_EQ(OriginOf(QUrl("http://example.com:8080/a")), "http://example.com:8080");
    // The same host under the other scheme is another origin: both the scheme and the filled-in
    // port differ.
    EXPECT_NE(OriginOf(QUrl("http://example.com/")), OriginOf(QUrl("https://example.com/")));

    // Set-Cookie and its second form are withheld, one written in lower case to show that case
    // does not matter. The encoding, length and connection headers describe the transfer and are
    // left out too.
    const std::vector<std::pair<QByteArray, QByteArray>> all = {
        {"Content-Type", "text/plain"}, {"Set-Cookie", "a=1"},        {"set-cookie2", "b=2"},
        {"Content-Encoding", "gzip"},   {"Content-Length", "10"},     {"Transfer-Encoding", "chunked"},
        {"X-Game", " v "},              {"Connection", "keep-alive"}, {"Cache-Control", "no-cache"},
    };
    // What remains keeps its order, as the vectors are compared element by element, and the value
    // " v " loses its outer spaces.
    const std::vector<std::pair<QByteArray, QByteArray>> shown = {
        {"Content-Type", "text/plain"}, {"X-Game", "v"}, {"Cache-Control", "no-cache"}};
    EXPECT_EQ(HeadersForPage(all), shown);
}
