// Writes its argv, one per line, its working folder and its open descriptors to the file named by
// $ARGV_DUMP, so tests can see exactly how a process was started. The file appears whole or not
// at all: it is written under another name beside it and renamed into place.
#include <dirent.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    const char *out = std::getenv("ARGV_DUMP");
    if (!out)
        return 2;
    const std::string partial = std::string(out) + ".partial-" + std::to_string(::getpid());
    FILE *f = std::fopen(partial.c_str(), "w");
    if (!f)
        return 3;
    for (int i = 0; i < argc; ++i)
        std::fprintf(f, "argv:%s\n", argv[i]);
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd))
        std::fprintf(f, "cwd:%s\n", cwd);
    if (DIR *d = opendir("/proc/self/fd")) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                std::fprintf(f, "fd:%s\n", e->d_name);
        closedir(d);
    }
    if (std::fclose(f) != 0 || std::rename(partial.c_str(), out) != 0) {
        std::remove(partial.c_str());
        return 4;
    }
    return 0;
}
