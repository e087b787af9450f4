// kestrava: groups IRF-PAI assessments from files or standard input, and
// explains single results.  See print_help() for the interface.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "explain_command.h"
#include "group.h"
#include "help.h"
#include "options.h"
#include "platform.h"
#include "tier_lists.h"

namespace {

// Output that could not be written is a failure, whatever the command: the
// reader would otherwise take a cut listing for a whole one.
int flushed(int status) {
    // errno is that of the failed flush, here or earlier (no call resets it).
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "kestrava: cannot write the output: %s\n",
                     errno ? std::strerror(errno) : "write error");
        return 1;
    }
    return status;
}

int run(int argc, char** argv) {
    using namespace kestrava::cli;
    Options options;
    std::string error;
    if (!parse_options(argc, argv, options, error)) {
        std::fprintf(stderr, "kestrava: %s\nTry 'kestrava --help'.\n", error.c_str());
        return 2;
    }
    // Every command but group prints with stdio, and at most some tens of
    // kilobytes: buffered whole, a write error comes out at the one flush
    // at the end, with its reason.
    static char buffer[1 << 20];
    if (options.command != Command::Group) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    // The lists every record of the run is grouped with, opened before
    // anything is read or written: a pack that cannot be used stops the run.
    TierLists lists;
    switch (lists.open(options.tierListPacks, error)) {
        case TierLists::Opened::Ok: break;
        case TierLists::Opened::Unusable:
            std::fprintf(stderr, "kestrava: %s\n", error.c_str());
            return 1;
        case TierLists::Opened::SameFamily:
            std::fprintf(stderr, "kestrava: %s\nTry 'kestrava --help'.\n", error.c_str());
            return 2;
    }
    switch (options.command) {
        case Command::Help: print_help(); return flushed(0);
        case Command::Version: print_version(); return flushed(0);
        case Command::Codes: print_codes(); return flushed(0);
        case Command::Lists: print_lists(stdout, lists); return flushed(0);
        case Command::Explain: return flushed(run_explain(options, lists));
        case Command::Group: break;
    }
    return run_group(options, lists);
}

}  // namespace

int main(int argc, char** argv) {
    kestrava::cli::platform::prepare_standard_streams();
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        // Memory is bounded by design; this is the last word if it ever is not.
        std::fprintf(stderr, "kestrava: out of memory\n");
        return 1;
    }
}
