#include "platform/PrivateProfile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
struct Case {
    const char *name;
    const char *text;
    const char *key;
    QString expected;
};
}  // namespace

TEST(PrivateProfile, ReadingRules)
{
    const QString long300 = "http://x/" + QString(291, 'a');
    const Case cases[] = {
        {"plain", "[update]\nexever=abc\n", "exever", "abc"},
        {"blanks trimmed", "[update]\n  exever \t=  abc def \t\n", "exever", "abc def"},
        {"section and key in other case", "[UpDate]\nEXEVER=abc\n", "exever", "abc"},
        {"double quotes removed", "[update]\nloginweb=\"http://h/login\"\n", "loginweb", "http://h/login"},
        {"single quotes removed", "[update]\nloginweb='x y'\n", "loginweb", "x y"},
        {"one pair only", "[update]\nloginweb=\"\"x\"\"\n", "loginweb", "\"x\""},
        {"unmatched quote kept", "[update]\nloginweb=\"x\n", "loginweb", "\"x"},
        {"mixed quotes kept", "[update]\nloginweb=\"x'\n", "loginweb", "\"x'"},
        {"first equals splits", "[update]\nexeurl=http://h/a?b=c\n", "exeurl", "http://h/a?b=c"},
        {"missing key", "[update]\nexeurl=x\n", "exever", ""},
        {"empty value", "[update]\nexever=\n", "exever", ""},
        {"other section ignored", "[other]\nexever=no\n[update]\nexeurl=x\n", "exever", ""},
        {"key after other section", "[update]\na=1\n[other]\nexever=no\n", "exever", ""},
        {"first section wins", "[update]\nexever=one\n[update]\nexever=two\n", "exever", "one"},
        {"first key wins", "[update]\nexever=one\nexever=two\n", "exever", "one"},
        {"CRLF lines", "[update]\r\nexever=abc\r\nexeurl=u\r\n", "exever", "abc"},
        {"no section", "exever=abc\n", "exever", ""},
        {"no newline at end", "[update]\nexever=abc", "exever", "abc"},
        {"line without equals", "[update]\nexever\nexever=x\n", "exever", "x"},
        {"blank section name", "[ update ]\nexever=abc\n", "exever", "abc"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ReadProfileValue(QString::fromUtf8(c.text), "update", c.key), c.expected) << c.name;
}

TEST(PrivateProfile, ValuesAreCutTo259Characters)
{
    const QString value = QString(300, 'v');
    const QString text = "[update]\nloginweb=" + value + "\n";
    EXPECT_EQ(ReadProfileValue(text, "update", "loginweb"), value.left(259));
    EXPECT_EQ(ReadProfileValue("[update]\nloginweb=\"" + value + "\"\n", "update", "loginweb"), value.left(259));
}

TEST(PrivateProfile, ReadsFilesInUtf8AndUtf16)
{
    QTemporaryDir dir;
    auto write = [&](const QString &name, const QByteArray &bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return dir.filePath(name);
    };
    const QString text = QString::fromUtf8("[update]\nloginweb=http://例子/登录\n");
    EXPECT_EQ(GetPrivateProfileString("update", "loginweb", write("u8", text.toUtf8())),
              QString::fromUtf8("http://例子/登录"));
    EXPECT_EQ(GetPrivateProfileString("update", "loginweb", write("bom", "\xEF\xBB\xBF" + text.toUtf8())),
              QString::fromUtf8("http://例子/登录"));
    QByteArray u16("\xFF\xFE", 2);
    u16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    EXPECT_EQ(GetPrivateProfileString("update", "loginweb", write("u16", u16)), QString::fromUtf8("http://例子/登录"));
    EXPECT_EQ(GetPrivateProfileString("update", "loginweb", dir.filePath("missing")), QString());
    EXPECT_EQ(GetPrivateProfileString("update", "loginweb", QString()), QString());
}
