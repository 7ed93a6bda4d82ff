// The commands that show the authoring editor's view of the object: the catalogue as its menus
// list it, the icon and the frame-editor picture, the description line and the setup dialog.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "morphel/editor_view.h"
#include "resources/resource_ids.h"

namespace morphel {
namespace {

// Puts the editor commands on the parser and queues the work of each for after the parse. The
// parser writes a command's arguments into a shared value, and the queued work holds a pointer to
// the same value and reads it when it runs. Each piece of work makes its own editor shell from the
// module. A failure leaves by an exception, so work that returns reports success.
constexpr int kPictureScale = 8;

int pictureCommand(const Module& module, const std::string& out, bool icon) {
    const EditorShell shell(module);
    WORD result = 0;
    const Picture picture =
        icon ? shell.render(shell.icon(result)) : shell.display(0, 0, 32, 32, result);
    // A failed MAKEICON throws before anything is written, so no PNG is made from it.
    if (icon && result != 0) {
        throw std::runtime_error("MAKEICON failed with " + std::to_string(result));
    }
    writePng(out, scaled(picture, kPictureScale));
    // The size printed is that before scaling: a picture 32 pixels wide is reported as 32 and
    // drawn 256 wide.
    std::printf("%s: %dx%d, each pixel drawn %d times as large\n", out.c_str(), picture.width,
                picture.height, kPictureScale);
    return kSuccess;
}

int setupCommand(const Module& module, const std::vector<std::string>& presses) {
    std::vector<WORD> ids;
    for (const std::string& p : presses) {
        // Whatever is neither OK nor Cancel becomes Help; this relies on the check on --press,
        // which lets only the three names through.
        ids.push_back(p == "OK" ? 1 : p == "Cancel" ? 2 : IDC_HELP_BUTTON);
    }
    const SetupResult r = EditorShell(module).setup(ids);
    for (const std::string& file : r.helpFiles) {
        std::printf("help asked for %s\n", file.c_str());
    }
    std::printf("the dialog ended with %d\n", r.result);
    // The dialog's result is printed but does not become the exit status, so ending it with Cancel
    // still counts as success.
    return kSuccess;
}

// A command that writes one of the editor's pictures as a PNG file: the icon, or the
// frame-editor picture.
void addPictureCommand(CLI::App& app, std::vector<Command>& commands, const char* name,
                       const char* summary, bool icon) {
    auto* command = app.add_subcommand(name, summary);
    // The option keeps a reference to this string, which must outlive this function; the copy of
    // the pointer in the queued work keeps it alive.
    const auto png = std::make_shared<std::string>();
    command->add_option("out", *png, "the PNG file to write")->required()->type_name("OUT.png");
    commands.push_back({command, [png, icon](const Module& module) {
                            return Ended{pictureCommand(module, *png, icon)};
                        }});
}

}  // namespace

void addCatalogue(CLI::App& app, std::vector<Command>& commands) {
    auto* catalogue =
        app.add_subcommand("catalogue", "list the conditions, actions and expressions");
    commands.push_back({catalogue, [](const Module& module) {
                            printCatalogue(EditorShell(module), stdout);
                            // Standard output may be buffered, so a lost write can show up as late
                            // as the flush; it is done before success is returned.
                            flushOrThrow(stdout, kStandardOutput);
                            return Ended{kSuccess};
                        }});
}

void addIcon(CLI::App& app, std::vector<Command>& commands) {
    addPictureCommand(app, commands, "icon", "write the object's icon as PNG", true);
}

void addPicture(CLI::App& app, std::vector<Command>& commands) {
    addPictureCommand(app, commands, "picture", "write the object's frame-editor picture as PNG",
                      false);
}

void addDescribe(CLI::App& app, std::vector<Command>& commands) {
    auto* describe = app.add_subcommand("describe", "the description line the editor shows");
    const auto text = std::make_shared<std::string>();
    describe->add_option("text", *text, "the host's text")->required()->type_name("TEXT");
    commands.push_back({describe, [text](const Module& module) {
                            std::printf("%s\n", EditorShell(module).describe(*text).c_str());
                            flushOrThrow(stdout, kStandardOutput);
                            return Ended{kSuccess};
                        }});
}

void addSetup(CLI::App& app, std::vector<Command>& commands) {
    auto* setup = app.add_subcommand("setup", "run the setup dialog, pressing its buttons");
    // Stays empty when --press is not given, and the dialog is then run with no presses.
    const auto presses = std::make_shared<std::vector<std::string>>();
    setup->add_option("--press", *presses, "OK, Cancel or Help; may be given several times")
        ->check(CLI::Validator(
            [](const std::string& button) {
                // For the parser an empty string means accepted and any other text is the refusal.
                // The names are compared with case, so "ok" is refused.
                return button == "OK" || button == "Cancel" || button == "Help"
                           ? std::string()
                           : "'" + button +
                                 "' is no button of the dialog: press OK, Cancel or Help";
            },
            ""))
        ->type_name("BUTTON");
    commands.push_back(
        {setup, [presses](const Module& module) { return Ended{setupCommand(module, *presses)}; }});
}

}  // namespace morphel
