// What a build needs of the system's libraries, read from real ELF files, and whether a system
// has it.
#include "platform/SymbolVersions.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>

namespace {

QByteArray OwnProgram()
{
    QFile f(QStringLiteral("/proc/self/exe"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(SymbolVersions, ThisProgramsOwnNeedsAreMetByTheLibrariesItRunsOn)
{
    const QByteArray self = OwnProgram();
    ASSERT_FALSE(self.isEmpty());
    const auto needed = NeededSymbolVersions(self);
    ASSERT_TRUE(needed.has_value());
    const QString needs = SummarizeNeeds(*needed);
    // One name a family, the C library's and Qt's among them.
    EXPECT_TRUE(needs.contains(QRegularExpression(QStringLiteral("(^| )GLIBC_2\\.[0-9.]+( |$)")))) << needs.toStdString();
    EXPECT_TRUE(needs.contains(QRegularExpression(QStringLiteral("(^| )Qt_6[0-9.]*( |$)")))) << needs.toStdString();
    EXPECT_EQ(needs.count(QStringLiteral("GLIBC_")), 1) << needs.toStdString();

    const QStringList loaded = LoadedSymbolVersions();
    EXPECT_TRUE(loaded.contains(QStringLiteral("GLIBC_2.2.5")));
    EXPECT_TRUE(loaded.contains(QStringLiteral("Qt_6")));
    EXPECT_EQ(UnmetNeeds(needs, loaded), QStringList());
}

TEST(SymbolVersions, TheHighestOfEachFamilyStandsForIt)
{
    struct Row {
        QStringList needed;
        QString summary;
    };
    const Row rows[] = {
        // Numbers compare as versions, not as text: 2.34 is above 2.4.
        {{"GLIBC_2.2.5", "GLIBC_2.34", "GLIBC_2.4", "GLIBC_2.3.4"}, "GLIBC_2.34"},
        {{"Qt_6", "Qt_6.4", "Qt_6.10", "Qt_6.8"}, "Qt_6.10"},
        // A name without a number is a family of its own; families come in order.
        {{"Qt_6_PRIVATE_API", "Qt_6.4", "CURL_OPENSSL_4", "GLIBCXX_3.4.29", "CXXABI_1.3.13", "GLIBCXX_3.4.9"},
         "CURL_OPENSSL_4 CXXABI_1.3.13 GLIBCXX_3.4.29 Qt_6.4 Qt_6_PRIVATE_API"},
        {{}, ""},
    };
    for (const Row &row : rows)
        EXPECT_EQ(SummarizeNeeds(row.needed), row.summary) << row.needed.join(u' ').toStdString();
}

TEST(SymbolVersions, OnlyWhatAKnownFamilyLacksIsUnmet)
{
    const QStringList system = {"GLIBC_2.2.5", "GLIBC_2.34", "Qt_6", "Qt_6.0", "Qt_6.4", "GLIBCXX_3.4.30"};
    struct Row {
        QString needs;
        QStringList unmet;
    };
    const Row rows[] = {
        {"GLIBC_2.34 Qt_6.4 GLIBCXX_3.4.30", {}},
        {"GLIBC_2.38 Qt_6.4", {"GLIBC_2.38"}},
        {"GLIBC_2.34 Qt_6.8 GLIBCXX_3.4.33", {"Qt_6.8", "GLIBCXX_3.4.33"}},
        // Of a library this process does not load nothing is known: not held against the build.
        {"LIBPCI_3.8 GLIBC_2.34", {}},
        {"", {}},
    };
    for (const Row &row : rows)
        EXPECT_EQ(UnmetNeeds(row.needs, system), row.unmet) << row.needs.toStdString();
}

TEST(SymbolVersions, DamagedFilesSayNothingAndNeverReadOutside)
{
    const QByteArray self = OwnProgram();
    ASSERT_GT(self.size(), 4096);
    EXPECT_FALSE(NeededSymbolVersions(QByteArray("#!/bin/sh\necho\n")).has_value());
    EXPECT_FALSE(DefinedSymbolVersions(QByteArray()).has_value());

    Elf64_Ehdr header;
    std::memcpy(&header, self.constData(), sizeof header);
    // The section table beyond the file's end.
    QByteArray farTable = self;
    reinterpret_cast<Elf64_Ehdr *>(farTable.data())->e_shoff = quint64(self.size()) + 64;
    EXPECT_FALSE(NeededSymbolVersions(farTable).has_value());

    // Every section's string-table link out of range.
    QByteArray badLinks = self;
    for (int i = 0; i < header.e_shnum; ++i)
        reinterpret_cast<Elf64_Shdr *>(badLinks.data() + header.e_shoff + i * sizeof(Elf64_Shdr))->sh_link = 0xffff;
    EXPECT_FALSE(NeededSymbolVersions(badLinks).has_value());

    // The file cut inside its section table.
    EXPECT_FALSE(NeededSymbolVersions(self.left(qsizetype(header.e_shoff) + 100)).has_value());

    // Sections that end past the file's end: nothing outside the bytes is read (the sanitizer
    // build would say so).
    QByteArray farSections = self;
    for (int i = 0; i < header.e_shnum; ++i)
        reinterpret_cast<Elf64_Shdr *>(farSections.data() + header.e_shoff + i * sizeof(Elf64_Shdr))->sh_offset =
            quint64(self.size()) - 8;
    EXPECT_FALSE(NeededSymbolVersions(farSections).has_value());
    EXPECT_TRUE(DefinedSymbolVersions(farSections).value_or(QStringList()).isEmpty());
}
