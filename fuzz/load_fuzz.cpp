// Pattern loading on arbitrary file bytes, up to past the largest text that a 16-bit size holds
// (run with -max_len above 32768). Properties: the text is the file's length (or, for a file of
// 32768 bytes or more, there is none), and it holds exactly what the platform's text mode reads:
// CR LF as LF up to the first Ctrl-Z, and the file's own bytes behind the translated text.
#include "harness.h"
#include "host/run_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fuzz::ScratchFile scratch("load.pat");
    const fuzz::Scene scene;
    vnhost::MorphelObject& m = scene.host().createMorphel("m");
    m.actionWithText(vnhost::action::LoadPattern, scratch.write(data, size));
    const std::int16_t length = yx::Get(m.record(), yx::run_data::patternSize);
    if (size > 32767) {
        fuzz::require(length == -1, "a file too large leaves no text");
    } else {
        fuzz::require(length == static_cast<std::int16_t>(size), "the text is the file's length");
        std::string loaded(size, '\0');
        const win16::SEGPTR text = win16::MAKELP(fuzz::module().instance(),
                                                 yx::Get(m.record(), yx::run_data::patternText));
        win16::CopyFromFar(loaded.data(), text, 0, static_cast<win16::DWORD>(size));
        fuzz::require(
            loaded == fuzz::textModeRead(std::string(reinterpret_cast<const char*>(data), size)),
            "the text is what text mode reads");
    }
    return 0;
}
