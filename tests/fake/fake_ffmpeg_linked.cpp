// A stand-in ffmpeg linked with libavcodec as the real one is, so that the
// loader finds the library where it would find ffmpeg's (lib/ beside it
// first: its RUNPATH). It then runs the script beside it, its own path with
// ".sh" added, with its own arguments. With --library it prints the file
// that libavcodec was loaded from instead.
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
}

int main(int argc, char** argv) {
    // A call into the library keeps it needed (--as-needed would drop it).
    if (avcodec_version() == 0) return 3;
    if (argc == 2 && std::string(argv[1]) == "--library") {
        std::ifstream maps("/proc/self/maps");
        for (std::string line; std::getline(maps, line);) {
            const size_t path = line.find('/');
            if (path != std::string::npos &&
                line.find("/libavcodec.so", path) != std::string::npos) {
                std::printf("%s\n", line.c_str() + path);
                return 0;
            }
        }
        return 1;
    }
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 126;
    self[n] = '\0';
    const std::string script = std::string(self) + ".sh";
    execv(script.c_str(), argv);
    return 127;
}
