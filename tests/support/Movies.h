#pragma once
// Our compiled movies, as the build left them in TORVANE_MOVIE_DIR.
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <string>

inline std::string ReadMovie(const char *name)
{
    QFile f(QStringLiteral(TORVANE_MOVIE_DIR "/") + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << "movie not built: " << name;
    return f.readAll().toStdString();
}
