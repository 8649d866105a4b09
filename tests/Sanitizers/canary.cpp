// A program with one deliberate fault of each kind the sanitizer build must
// report, chosen by its argument, or as a CUPS backend by the path of its
// device URI (cupsd gives backends the URI as argv[0]):
//   zq_sanitizer_canary heap-overflow | signed-overflow | leak
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
// Kept where the optimiser cannot see through, so each fault really happens.
volatile int gSize = 8;  // not known when compiling, so only ASan can tell
volatile int gIndex = 8;
volatile int gBig = INT_MAX;
void* volatile gSink = nullptr;
}  // namespace

int main(int argc, char** argv) {
    std::string fault = argc > 1 ? argv[1] : "";
    if (const char* uri = std::strstr(argv[0], ":/")) fault = uri + 2;
    if (fault == "heap-overflow") {
        char* bytes = new char[static_cast<size_t>(gSize)];
        bytes[gIndex] = 1;
        std::printf("%d\n", bytes[gIndex]);
        delete[] bytes;
    } else if (fault == "signed-overflow") {
        const int sum = gBig + argc;
        std::printf("%d\n", sum);
    } else if (fault == "leak") {
        gSink = std::malloc(64);
        gSink = nullptr;
    } else {
        std::fprintf(stderr, "unknown fault \"%s\"\n", fault.c_str());
        return 2;
    }
    return 0;
}
