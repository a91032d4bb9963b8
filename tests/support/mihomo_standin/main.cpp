// A stand-in for the mihomo proxy core, for tests only: started as "mihomo -f <mihomo.yaml>", it opens the
// controller and the mixed port on 127.0.0.1 and runs until it is killed. See standin.h for the steering keys.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "standin.h"

namespace {

void write_noise(std::FILE* stream, int kib) {
    std::string line(1023, 'x');
    line += '\n';
    for (int i = 0; i < kib; ++i) std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "-f") != 0) {
        std::fprintf(stderr, "usage: mihomo -f <config.yaml>\n");
        return 2;
    }
    // A client that hangs up mid-answer must not end the core.
    std::signal(SIGPIPE, SIG_IGN);
    standin::Config config;
    std::string error;
    if (!standin::load_config(argv[2], config, error)) {
        std::fprintf(stderr, "cannot read %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    write_noise(stdout, config.noise_kib);
    write_noise(stderr, config.noise_kib);

    standin::State state(std::move(config));
    auto open_mixed_port = [&state] {
        if (!state.config().open_mixed_port || standin::start_mixed_port(state)) return true;
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%u\n", state.config().mixed_port);
        return false;
    };
    if (!standin::serve_controller(state, open_mixed_port)) {
        std::fprintf(stderr, "cannot serve the controller on 127.0.0.1:%u\n", state.config().controller_port);
        return 1;
    }
    return 0;
}
