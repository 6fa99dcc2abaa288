// Simulated transcoder: accepts the transcoder's arguments and writes a steady stream of
// placeholder video into its standard output, 25 frames a second, until it is terminated.
// It dies of SIGPIPE at its next write once the reader has gone, as the real one may.

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>

int main(int argc, char *argv[]) {
    std::fprintf(stderr, "pxenc (simulation): started with %d arguments", argc - 1);
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-i") == 0 && i + 1 < argc)
            std::fprintf(stderr, ", input %s", argv[i + 1]);
    std::fputs("\n", stderr);

    char frame[16 * 1024];
    std::memset(frame, 0x5a, sizeof frame);
    for (unsigned n = 0;; ++n) {
        std::memcpy(frame, &n, sizeof n);
        for (size_t done = 0; done < sizeof frame;) {
            const ssize_t w = write(1, frame + done, sizeof frame - done);
            if (w < 0)
                return 1;
            done += size_t(w);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
}
