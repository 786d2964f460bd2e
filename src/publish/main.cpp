// torvane-publish: writes a channel's update tree from a launcher build.
#include "publish/Publish.h"
#include "publish/SigningKey.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

// Runs in one of two modes. With --generate-key it makes a key and stops there, whatever other
// options are given. Otherwise it reads the channel file, loads the key if one is named, and
// publishes the build. The exit code is 0 on success and 1 after a reported failure.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("torvane-publish"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Publishes a launcher build for a channel as a static tree (updates/vandor/<agent>/version.txt and the "
        "build) that any web server can serve under the channel's base address."));
    parser.addHelpOption();
    const QCommandLineOption channelOption(QStringLiteral("channel"), QStringLiteral("The channel file."),
                                           QStringLiteral("file"));
    const QCommandLineOption buildOption(QStringLiteral("build"), QStringLiteral("The launcher build to publish."),
                                         QStringLiteral("file"));
    const QCommandLineOption treeOption(QStringLiteral("tree"), QStringLiteral("The folder the web server serves."),
                                        QStringLiteral("folder"));
    const QCommandLineOption keyOption(QStringLiteral("key"),
                                       QStringLiteral("Sign the build with this private key (from --generate-key)."),
                                       QStringLiteral("file"));
    const QCommandLineOption generateOption(
        QStringLiteral("generate-key"),
        QStringLiteral("Write a new private key to this file (never over one) and print its public key, which "
                       "launchers are built with (TORVANE_UPDATE_KEYS)."),
        QStringLiteral("file"));
    parser.addOptions({channelOption, buildOption, treeOption, keyOption, generateOption});
    // process() ends the program by itself for --help and for options it does not know, so the
    // code below sees a well-formed command line.
    parser.process(app);

    // Returns 1 so that callers can write `return fail(...)` and end main with that exit code.
    auto fail = [](const QString &message) {
        std::fprintf(stderr, "torvane-publish: %s\n", qPrintable(message));
        return 1;
    };
    if (parser.isSet(generateOption)) {
        CSigningKey key;
        QString error;
        if (!key.Generate(parser.value(generateOption), error))
            return fail(error);
        // The public key alone on standard output, for scripts; the advice beside it.
        std::printf("%s\n", qPrintable(key.PublicKeyBase64()));
        std::fprintf(stderr, "torvane-publish: wrote the private key to %s; build launchers with "
                             "-DTORVANE_UPDATE_KEYS=<the public key above> and publish with --key\n",
                     qPrintable(parser.value(generateOption)));
        return 0;
    }
    if (!parser.isSet(channelOption) || !parser.isSet(buildOption) || !parser.isSet(treeOption))
        return fail(QStringLiteral("--channel, --build and --tree are needed (see --help)"));

    ChannelSettings channel;
    // One string serves the calls below in turn. Load needs it empty on entry, which holds because
    // a successful ReadChannelFile does not write to it.
    QString error;
    if (!ReadChannelFile(parser.value(channelOption), channel, error))
        return fail(error);
    // A key that cannot be used publishes nothing, rather than an unsigned build.
    CSigningKey key;
    if (parser.isSet(keyOption) && !key.Load(parser.value(keyOption), error))
        return fail(error);
    // Without --key a null pointer is passed, not the empty key: PublishBuild takes null as "do
    // not sign", while a signer holding no key would make it fail.
    const QString digest = PublishBuild(channel, parser.value(buildOption), parser.value(treeOption), error,
                                        parser.isSet(keyOption) ? &key : nullptr);
    if (digest.isEmpty())
        return fail(error);
    std::printf("published build %s for channel %s\n", qPrintable(digest), qPrintable(channel.agent));
    // Printed so the operator can compare it with the public key the launchers were built with.
    if (parser.isSet(keyOption))
        std::printf("signed with the key whose public key is %s\n", qPrintable(key.PublicKeyBase64()));
    return 0;
}
