// The uninstall helper's request message: the helper runs as root on
// whatever reaches its standard input. The input is that standard input,
// served by the helper's real ServeOneRequest over a layout staged in a
// private empty folder, with a command runner that runs nothing. Exactly
// the one well-formed request may lead to removal and an answer; and the
// uninstaller's reading of the answer accepts exactly the two answers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "UninstallLayout.h"
#include "UninstallMessage.h"
#include "UninstallRequest.h"

namespace {

const uninstall::UninstallLayout& Layout() {
    static const uninstall::UninstallLayout layout = [] {
        const std::string root = fuzzsupport::TempFolder() + "/root";
        ::mkdir(root.c_str(), 0700);
        return uninstall::InstalledLayout(root);
    }();
    return layout;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzsupport::MemoryFile input("request");
    static fuzzsupport::MemoryFile output("answer");
    input.Set(data, size);
    output.Set(nullptr, 0);
    if (::lseek(input.fd(), 0, SEEK_SET) != 0 || ::lseek(output.fd(), 0, SEEK_SET) != 0) fuzzsupport::Fail("lseek");

    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const bool isTheRequest = bytes == uninstall::EncodeRequest();
    if (uninstall::IsRequest(bytes) != isTheRequest) fuzzsupport::Fail("IsRequest accepts another message");

    int commands = 0;
    const int status = uninstall::ServeOneRequest(input.fd(), output.fd(), Layout(),
                                                  [&commands](const std::vector<std::string>&) { ++commands; });
    const off_t answered = ::lseek(output.fd(), 0, SEEK_CUR);
    if (isTheRequest) {
        if (status != 0 || answered <= 0 || commands == 0) fuzzsupport::Fail("the request was not served");
    } else if (status != 1 || answered != 0 || commands != 0) {
        fuzzsupport::Fail("something other than the request was acted on");
    }

    const auto answer = uninstall::DecodeAnswer(bytes);
    const bool isAnAnswer = bytes == uninstall::EncodeAnswer(true) || bytes == uninstall::EncodeAnswer(false);
    if (answer.has_value() != isAnAnswer) fuzzsupport::Fail("DecodeAnswer accepts another message");
    if (answer && uninstall::EncodeAnswer(*answer) != bytes) fuzzsupport::Fail("answer decoded wrongly");
    return 0;
}
