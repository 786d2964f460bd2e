#pragma once
// What a build needs of the system, as its own file says: the symbol versions it asks of the
// libraries it links (GLIBC_2.34, GLIBCXX_3.4.29, Qt_6.4, ...), and whether the libraries
// this process runs on define them. The loader refuses a build whose needs are not met,
// before its first line runs; this tells so beforehand.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The version names an ELF file needs (its version-needs section), or those it defines (its
// version-definitions section, without the file's own name). Nothing when the bytes are not a
// 64-bit little-endian ELF file or its tables do not hold together.
std::optional<QStringList> NeededSymbolVersions(const QByteArray &elf);
std::optional<QStringList> DefinedSymbolVersions(const QByteArray &elf);

// The highest version of each family ("GLIBC", "GLIBCXX", "Qt", ...; a name without a
// number is a family of its own), by family, space-separated: what the version file says a
// build needs. Versions of one family are cumulative, so the highest stands for the rest.
QString SummarizeNeeds(const QStringList &needed);

// The names of `needs` (as SummarizeNeeds writes them) that `defined` lacks, where `defined`
// knows the family at all: of a library this process does not load, nothing can be said.
QStringList UnmetNeeds(const QString &needs, const QStringList &defined);

// Every version name the libraries loaded in this process define.
QStringList LoadedSymbolVersions();
