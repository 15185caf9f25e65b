// The preferences file on arbitrary bytes: the bytes are the file ReadConversionOptionPreferences reads (in a
// private config folder). Whatever they hold, reading returns, and every control afterwards holds a value its
// menu offers: a tag some item carries, a slider value in 0..1, a resolution of 1 to 4608 dpi.
#include "core/OptionState.h"
#include "core/Preferences.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Check(bool condition)
{
    if (!condition)
        std::abort();
}

// A private config folder for the whole run, removed with what it holds when the process ends.
class ConfigFolder {
public:
    ConfigFolder()
    {
        char name[] = "/tmp/fuzz_preferences.XXXXXX";
        Check(mkdtemp(name) != nullptr);
        setenv("XDG_CONFIG_HOME", name, 1);
        m_Path = name;
    }
    ~ConfigFolder()
    {
        unlink(File().c_str());
        rmdir(m_Path.c_str());
    }
    std::string File() const { return m_Path + "/org.vellumax.Vellumax-Pref.plist"; }

private:
    std::string m_Path;
};

const ConfigFolder g_Folder;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = g_Folder.File();
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    Check(fd >= 0);
    Check(size == 0 || write(fd, data, size) == static_cast<ssize_t>(size));
    close(fd);

    OptionState options;
    ReadConversionOptionPreferences(options);
    Check(options.destinationImageTypePopUpOutlet.HasTag(options.destinationImageTypePopUpOutlet.selectedTag));
    Check(options.compressionTypeForPDFPopUpOutlet.HasTag(options.compressionTypeForPDFPopUpOutlet.selectedTag));
    Check(options.compressionQualityForPDFPopUpOutlet.HasTag(options.compressionQualityForPDFPopUpOutlet.selectedTag));
    Check(options.destinationTextTypePopUpOutlet.HasTag(options.destinationTextTypePopUpOutlet.selectedTag));
    const double quality = options.imageCompressionQuaitySliderOutlet.value;
    Check(std::isfinite(quality) && quality >= 0 && quality <= 1);
    const int64_t resolution = options.imageResolutionPopUpOutlet.IntegerValue();
    Check(resolution >= 1 && resolution <= 4608);
    Check(std::to_string(resolution) == options.imageResolutionPopUpOutlet.text);
    return 0;
}
