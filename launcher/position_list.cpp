#include "launcher/position_list.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"

using namespace platform;

namespace {
constexpr const char* kFolder = "pozice";
}  // namespace

bool IsPlainNamePart(const std::string& namePart) {
    for (const char c : namePart) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || IsPathDelimiter(c) || byte < 32 || byte == 127) return false;
    }
    return true;
}

void SavePositionList(const CommandLine& commandLine) {
    // 1. The folder, unless it is there already: one that cannot be made is
    // the reason no file can be written in it.
    CreateDirUnlessPresent(kFolder);

    // 2. and 3. The file name; argument 2 is a name part only.
    const std::string& namePart = commandLine.Arg(2);
    if (!IsPlainNamePart(namePart)) RaiseInvalidFileName();
    TextFileWriter file(std::string(kFolder) + PathDelim() + "save" + namePart + ".txt");

    // 4. Arguments 3 and later, with no separator and no terminator, in the
    // bytes the host gave them, since the host reads them back.
    for (int i = 3; i <= commandLine.HostCount(); ++i) file.Write(commandLine.HostArg(i));

    // 5. The bytes replace any earlier file as a whole.
    file.Close();
}
