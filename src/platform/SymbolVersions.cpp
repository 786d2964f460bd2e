/*
 * Reads GNU symbol version names straight out of ELF section tables held in memory, and compares
 * what one file needs with what others define. For both kinds of list, the section of the wanted
 * type and its string table are found first, then a chain of linked records is walked and each
 * name is checked before it is kept. Offsets come from the file itself, so records and names are
 * fetched through bounds-checked reads. Needs are then reduced to one name per family, a string
 * that is later split again and held against the names gathered from the libraries mapped into
 * this process.
 */
#include "platform/SymbolVersions.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QVersionNumber>

#include <cstring>
#include <elf.h>
#include <link.h>
#include <map>

// Info messages are off by default here, so the note about an unreadable library shows only when
// the category is turned up.
Q_LOGGING_CATEGORY(lcSymbolVersions, "torvane.update", QtWarningMsg)

namespace {

// Bounds for tables that do not hold together: no real library comes near them.
constexpr int kMaxEntries = 4096;
constexpr int kMaxNameChars = 128;

// Keeps a reference to the bytes and copies nothing, so the array must outlive the view.
class ElfView {
public:
    explicit ElfView(const QByteArray &bytes) : m_bytes(bytes) {}

    template <typename T>
    bool Read(quint64 offset, T &out) const
    {
        // The offset is compared first so that the subtraction cannot wrap. With 100 bytes, an
        // 8-byte T at offset 96 leaves 4 and is refused.
        if (offset > quint64(m_bytes.size()) || quint64(m_bytes.size()) - offset < sizeof(T))
            return false;
        // Copied rather than cast, because an offset taken from the file need not be aligned for
        // T.
        std::memcpy(&out, m_bytes.constData() + offset, sizeof(T));
        return true;
    }
    // A NUL-terminated name of printable ASCII inside [begin, end).
    std::optional<QString> Name(quint64 begin, quint64 end, quint64 offset) const
    {
        end = std::min<quint64>(end, quint64(m_bytes.size()));
        if (begin > end || offset >= end - begin)
            return std::nullopt;
        const char *p = m_bytes.constData() + begin + offset;
        // One more than the longest name, to leave room for the NUL: 128 characters pass, 129 do
        // not.
        const quint64 room = std::min<quint64>(end - begin - offset, kMaxNameChars + 1);
        const auto *nul = static_cast<const char *>(std::memchr(p, 0, room));
        if (!nul || nul == p)
            return std::nullopt;
        // A space is refused too: SummarizeNeeds joins names with spaces and UnmetNeeds splits on
        // them.
        for (const char *c = p; c < nul; ++c)
            if (*c <= ' ' || *c > '~')
                return std::nullopt;
        return QString::fromLatin1(p, nul - p);
    }

private:
    const QByteArray &m_bytes;
};

struct Table {
    Elf64_Shdr section;
    Elf64_Shdr strings;
};

// The section of `type` and the string table it names.
std::optional<Table> FindTable(const ElfView &elf, Elf64_Word type, bool &valid)
{
    // Tells two empty results apart: false means the file cannot be used, true that it has no
    // section of this type, which ReadVersionNames turns into an empty list.
    valid = false;
    Elf64_Ehdr header;
    if (!elf.Read(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr))
        return std::nullopt;
    valid = true;
    for (quint64 i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        if (!elf.Read(header.e_shoff + i * sizeof(Elf64_Shdr), section)) {
            valid = false;
            return std::nullopt;
        }
        if (section.sh_type != type)
            continue;
        Elf64_Shdr strings;
        // sh_link is an index into the same section table, here that of the string table holding
        // the names.
        if (section.sh_link >= header.e_shnum ||
            !elf.Read(header.e_shoff + quint64(section.sh_link) * sizeof(Elf64_Shdr), strings)) {
            valid = false;
            return std::nullopt;
        }
        return Table{section, strings};
    }
    return std::nullopt;
}

// Walks a chain of records linked by their offsets to the next, inside the section.
template <typename Record, typename Visit>
bool WalkChain(const ElfView &elf, const Elf64_Shdr &section, quint64 first, int count, Elf64_Word Record::*next,
               Visit &&visit)
{
    quint64 at = section.sh_offset + first;
    const quint64 end = section.sh_offset + section.sh_size;
    for (int i = 0; i < std::min(count, kMaxEntries); ++i) {
        Record record;
        // The first test also catches a sum that wrapped round to a low offset. The subtraction is
        // sound only once `at` is known not to pass `end`.
        if (at < section.sh_offset || at > end || end - at < sizeof(Record) || !elf.Read(at, record))
            return false;
        if (!visit(record, at))
            return false;
        // A zero link ends the chain even when the count promised more records, and that still
        // counts as success.
        if (record.*next == 0)
            break;
        at += record.*next;
    }
    return true;
}

}  // namespace

namespace {

// The names a version section of `type` lists, as `walk(elf, table, names)` reads them.
template <typename Walk>
std::optional<QStringList> ReadVersionNames(const QByteArray &bytes, Elf64_Word type, Walk &&walk)
{
    const ElfView elf(bytes);
    bool valid = false;
    const std::optional<Table> table = FindTable(elf, type, valid);
    if (!valid)
        return std::nullopt;
    QStringList names;
    if (table && !walk(elf, *table, table->strings.sh_offset, table->strings.sh_offset + table->strings.sh_size, names))
        return std::nullopt;
    names.removeDuplicates();
    return names;
}

}  // namespace

std::optional<QStringList> NeededSymbolVersions(const QByteArray &bytes)
{
    return ReadVersionNames(bytes, SHT_GNU_verneed, [](const ElfView &elf, const Table &table, quint64 strBegin,
                                                       quint64 strEnd, QStringList &names) {
        return WalkChain<Elf64_Verneed>(
            elf, table.section, 0, int(table.section.sh_info), &Elf64_Verneed::vn_next,
            [&](const Elf64_Verneed &need, quint64 at) {
                // vn_aux counts from the need record, while WalkChain wants an offset from the
                // section start. For a section at 0x400, a record at 0x420 and a vn_aux of 0x10,
                // this passes 0x30 and the inner walk starts at 0x430.
                return WalkChain<Elf64_Vernaux>(elf, table.section, at - table.section.sh_offset + need.vn_aux,
                                                need.vn_cnt, &Elf64_Vernaux::vna_next,
                                                [&](const Elf64_Vernaux &aux, quint64) {
                                                    const auto name = elf.Name(strBegin, strEnd, aux.vna_name);
                                                    if (name)
                                                        names << *name;
                                                    // One bad name stops both walks, so the caller gets
                                                    // nothing rather than a partial list.
                                                    return name.has_value();
                                                });
            });
    });
}

std::optional<QStringList> DefinedSymbolVersions(const QByteArray &bytes)
{
    return ReadVersionNames(bytes, SHT_GNU_verdef, [](const ElfView &elf, const Table &table, quint64 strBegin,
                                                      quint64 strEnd, QStringList &names) {
        return WalkChain<Elf64_Verdef>(
            elf, table.section, 0, int(table.section.sh_info), &Elf64_Verdef::vd_next,
            [&](const Elf64_Verdef &def, quint64 at) {
                // The first name of a definition is its own; the rest are the ones it follows.
                Elf64_Verdaux aux;
                if (def.vd_cnt == 0 || !elf.Read(at + def.vd_aux, aux))
                    return false;
                const auto name = elf.Name(strBegin, strEnd, aux.vda_name);
                if (!name)
                    return false;
                // The base entry names the file itself, not a version. Its name must still be
                // readable, or the whole list is dropped.
                if (!(def.vd_flags & VER_FLG_BASE))
                    names << *name;
                return true;
            });
    });
}

namespace {

struct FamilyVersion {
    QString family;
    QVersionNumber version;  // null for a name without a number
};

FamilyVersion SplitName(const QString &name)
{
    // The number must reach the end of the name. GLIBC_2.34 gives GLIBC and 2.34; A_1_2 gives A_1
    // and 2; GLIBC_PRIVATE does not match and stays whole as its own family.
    static const QRegularExpression numbered(QStringLiteral("^(.+?)_([0-9]+(?:\\.[0-9]+)*)$"));
    const QRegularExpressionMatch m = numbered.match(name);
    if (!m.hasMatch())
        return {name, {}};
    return {m.captured(1), QVersionNumber::fromString(m.captured(2))};
}

}  // namespace

QString SummarizeNeeds(const QStringList &needed)
{
    // Sorted by family, so the summary does not depend on the order of `needed`.
    std::map<QString, std::pair<QVersionNumber, QString>> highest;
    for (const QString &name : needed) {
        const FamilyVersion v = SplitName(name);
        auto it = highest.find(v.family);
        // Compared number by number, not as text: 2.34 beats 2.4. On a tie the first name stays.
        if (it == highest.end() || it->second.first < v.version)
            highest[v.family] = {v.version, name};
    }
    QStringList summary;
    for (const auto &[family, best] : highest)
        summary << best.second;
    return summary.join(u' ');
}

QStringList UnmetNeeds(const QString &needs, const QStringList &defined)
{
    const QSet<QString> have(defined.begin(), defined.end());
    QSet<QString> families;
    for (const QString &name : defined)
        families.insert(SplitName(name).family);
    QStringList unmet;
    // Names are matched exactly. If `needs` is "GLIBC_2.38 Qt_6.4" and `defined` holds GLIBC_2.36
    // but no Qt name, only GLIBC_2.38 is returned.
    for (const QString &name : needs.split(u' ', Qt::SkipEmptyParts))
        if (!have.contains(name) && families.contains(SplitName(name).family))
            unmet << name;
    return unmet;
}

QStringList LoadedSymbolVersions()
{
    QStringList paths;
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *data) {
            // The program itself and the kernel's vDSO have no path of their own.
            if (info->dlpi_name && info->dlpi_name[0] == '/')
                static_cast<QStringList *>(data)->append(QFile::decodeName(info->dlpi_name));
            // Zero keeps the iteration going; anything else would end it at this library.
            return 0;
        },
        &paths);
    QStringList names;
    for (const QString &path : paths) {
        QFile file(path);
        // An empty file cannot be mapped either and is skipped. A family that only a skipped
        // library defines stays unknown, so UnmetNeeds reports nothing for it.
        uchar *map = file.open(QIODevice::ReadOnly) ? file.map(0, file.size()) : nullptr;
        if (!map) {
            qCInfo(lcSymbolVersions) << "cannot read the loaded library" << path;
            continue;
        }
        // Mapped, not read: a browser engine's library is large, and only its tables are looked at.
        const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(map), file.size());
        // A library whose tables cannot be read adds no names and does not stop the others.
        if (const auto defined = DefinedSymbolVersions(bytes))
            names << *defined;
        // The names are copies, so they outlast the mapping; `bytes` still points into it and must
        // not be read from here on.
        file.unmap(map);
    }
    // Several libraries may define the same version name, as the parts of glibc do.
    names.removeDuplicates();
    return names;
}
