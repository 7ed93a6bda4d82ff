// The tool's outputs: the CSV files, the SVG drawing, the PNG writer, and the animated page
// loaded in a real browser (headless Chromium), stepped to chosen frames and photographed.
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "morphel/editor_view.h"
#include "morphel/pictures.h"
#include "morphel/scene.h"
#include "morphel/trace.h"

namespace {

namespace fs = std::filesystem;

TEST(Csv, FieldsAreQuotedOnlyWhenTheyMustBeWithQuotesDoubled) {
    const struct {
        std::string field, written;
    } cases[] = {
        {"ship.x", "ship.x"},
        {"m: Pos()", "m: Pos()"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(morphel::csvField(c.field), c.written) << c.field;
    }
}

class Pictures : public ModuleTest {
  protected:
    morphel::RunResult play(const std::string& text, std::vector<morphel::FrameSink*> sinks = {}) {
        const morphel::Scene scene =
            morphel::parseScene(text, "scene.toml", testFile(""), module_, diagnostics_);
        morphel::RunOptions options;
        options.keepPictures = true;
        options.sinks = std::move(sinks);
        return morphel::runScene(scene, module_, diagnostics_, options);
    }
    morphel::RunResult playExample(const std::string& name) {
        std::ifstream in(std::string(EXAMPLES_DIR) + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
            fs::copy_file(entry.path(), testFile(entry.path().filename().string()),
                          fs::copy_options::overwrite_existing);
        }
        return play(text.str());
    }
    morphel::Diagnostics diagnostics_;
};

std::string written(const std::function<void(std::FILE*)>& write) {
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    write(out);
    std::fclose(out);
    std::string text(buffer, size);
    std::free(buffer);
    return text;
}

TEST_F(Pictures, FramesAndEventsGoToTheirOwnCsvWithEventsByName) {
    std::string frames, events;
    frames = written([&](std::FILE* f) {
        events = written([&](std::FILE* e) {
            morphel::FramesCsvSink frameSink(f, "frames");
            morphel::EventsCsvSink eventSink(e, "events");
            playExample("patrol.toml");
            play(
                "frames = 12\n[[object]]\nname = \"guard\"\n[[object]]\nname = \"flag\"\n"
                "[[morphel]]\nname = \"m, the \\\"one\\\"\"\n[[event]]\nwhen = \"start\"\n"
                "do = [\"m, the \\\"one\\\": Set Pattern Object to guard\", "
                "\"m, the \\\"one\\\": Load Pattern from patrol.pat\", "
                "\"m, the \\\"one\\\": Run Pattern\"]\n[trace]\nfields = [\"guard.x\"]\n",
                {&frameSink, &eventSink});
        });
    });
    EXPECT_EQ(frames.substr(0, 26), "frame,guard.x\r\n1,5\r\n2,10\r\n");
    EXPECT_EQ(events.substr(0, events.find("\r\n", events.find("\r\n") + 2) + 2),
              "frame,object,event,id,guard.x\r\n2,\"m, the \"\"one\"\"\",Pattern Event,1,10\r\n");
    EXPECT_NE(events.find("9,\"m, the \"\"one\"\"\",Reached Pattern End,0,0\r\n"),
              std::string::npos)
        << events;
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// a is pinned to b and unpinned; c is pinned to d, and d is destroyed; only e on f still holds
// at the last frame. The legend draws one dashed line of its own.
TEST_F(Pictures, TheSvgDrawsOnlyThePinsThatHoldAtTheLastFrame) {
    std::string objects;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        objects += std::string("[[object]]\nname = \"") + name + "\"\n";
    }
    const auto pin = [](const char* parent, const char* child) {
        return std::string("\"m: Set Parent to ") + parent + "\", \"m: Set Child to " + child +
               "\", \"m: Pin Child to Parent at offset (5, 5)\"";
    };
    const morphel::RunResult r =
        play("frames = 3\n" + objects +
             "[[morphel]]\nname = \"m\"\n[[event]]\nwhen = \"start\"\n"
             "do = [" +
             pin("b", "a") + ", " + pin("d", "c") + ", " + pin("f", "e") +
             "]\n[[event]]\nwhen = \"frame 2\"\n"
             "do = [\"m: Set Child to a\", \"m: Child > Unpin\", \"host: destroy d\"]\n");
    ASSERT_EQ(r.pins.size(), 3u);
    EXPECT_EQ(r.pins[0].to, 1);
    EXPECT_EQ(r.pins[1].to, 1);
    EXPECT_EQ(r.pins[2].to, 3);
    EXPECT_EQ(count(morphel::runSvg(r, "t"), "stroke-dasharray"), 2);
}

struct Label {
    double x, y;
    std::string text;
};

// The number that follows `key` in `text` from `from`: key="x=\"" gives the x attribute.
double numberAfter(const std::string& text, const std::string& key, std::size_t from) {
    const std::size_t at = text.find(key, from);
    return at == std::string::npos ? -1e9 : std::stod(text.substr(at + key.size()));
}

std::vector<Label> labels(const std::string& svg) {
    std::vector<Label> out;
    for (std::size_t at = svg.find("<text "); at != std::string::npos;
         at = svg.find("<text ", at + 1)) {
        const std::size_t open = svg.find('>', at);
        const std::size_t close = svg.find("</text>", open);
        out.push_back({numberAfter(svg, "x=\"", at), numberAfter(svg, "y=\"", at),
                       svg.substr(open + 1, close - open - 1)});
    }
    return out;
}

// The patrol's corner (0, 0) sees event 4 and the end of the pattern: one ring, one label.
TEST_F(Pictures, SvgLabelsDoNotCoverOneAnother) {
    const std::string svg = morphel::runSvg(playExample("patrol.toml"), "patrol");
    const std::vector<Label> all = labels(svg);
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(), [](const Label& l) { return l.text == "e4, end"; }),
        1);
    constexpr double kCharWidth = 6.0, kHeight = 10;
    for (std::size_t i = 0; i < all.size(); ++i) {
        for (std::size_t j = i + 1; j < all.size(); ++j) {
            const Label& a = all[i];
            const Label& b = all[j];
            const bool apart = a.x + kCharWidth * a.text.size() <= b.x ||
                               b.x + kCharWidth * b.text.size() <= a.x ||
                               a.y + kHeight <= b.y + 0 || b.y + kHeight <= a.y;
            EXPECT_TRUE(apart) << "'" << a.text << "' at " << a.x << "," << a.y << " and '"
                               << b.text << "' at " << b.x << "," << b.y;
        }
    }
    EXPECT_NE(svg.find(" units</text>"), std::string::npos) << "a scale";
}

TEST_F(Pictures, ALongRunMakesASmallDrawing) {
    const morphel::RunResult r =
        play("frames = 100000\n[[object]]\nname = \"a\"\ndx = 1\nturn = 1\n");
    const std::string svg = morphel::runSvg(r, "long");
    EXPECT_LT(svg.size(), 400000u);
    EXPECT_LE(count(svg, "<circle"), 25);
}

TEST(Png, WhatIsWrittenReadsBackPixelForPixel) {
    morphel::Picture p{3, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0x000000}};
    const std::string file = testFile("p.png");
    morphel::writePng(file, p);
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    ASSERT_EQ(image.width, 3u);
    ASSERT_EQ(image.height, 2u);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
        const std::uint32_t got = rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
        EXPECT_EQ(got, p.pixels[i]) << "pixel " << i;
    }
}

// The browser, started as a fresh machine has it: no sandbox only where it cannot run (as root).
class Browser {
  public:
    Browser() : profile_(testFile("browser-profile")) {
        for (const char* name : {"chromium", "chromium-browser"}) {
            if (std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) ==
                0) {
                program_ = name;
                break;
            }
        }
    }
    bool found() const { return !program_.empty(); }

    std::string dumpDom(const std::string& url) const { return run("--dump-dom '" + url + "'"); }
    void screenshot(const std::string& url, const std::string& png) const {
        run("--screenshot='" + png + "' --window-size=960,700 '" + url + "'");
    }

  private:
    std::string run(const std::string& what) const {
        fs::remove_all(profile_);
        const std::string line = "timeout 60 " + program_ +
                                 (geteuid() == 0 ? " --no-sandbox" : "") +
                                 " --headless --disable-gpu --no-first-run "
                                 "--disable-background-networking --disable-component-update "
                                 "--disable-sync --hide-scrollbars --force-device-scale-factor=1 "
                                 "--user-data-dir='" +
                                 profile_ + "' " + what + " 2>/dev/null";
        FILE* pipe = popen(line.c_str(), "r");
        std::string out;
        std::array<char, 4096> chunk{};
        for (std::size_t n; pipe && (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) {
            out.append(chunk.data(), n);
        }
        if (pipe != nullptr) {
            pclose(pipe);
        }
        return out;
    }
    std::string program_;
    std::string profile_;
};

struct Drawn {
    std::string name, colour;
    int x, y, px, py;
};

// The objects of the page's probe: {"name":"ship","x":26,"y":10,...,"px":144,"py":50,
// "colour":"#1f5fbf"}.
std::vector<Drawn> drawnObjects(const std::string& probe) {
    std::vector<Drawn> out;
    const std::string start = "{\"name\":\"";
    for (std::size_t at = probe.find(start); at != std::string::npos;
         at = probe.find(start, at + 1)) {
        const std::size_t nameEnd = probe.find('"', at + start.size());
        const std::size_t colour = probe.find("\"colour\":\"#", at);
        if (probe.find("\"px\":", at) > probe.find('}', at) || colour == std::string::npos) {
            continue;  // a pin or an event, not an object
        }
        out.push_back({probe.substr(at + start.size(), nameEnd - at - start.size()),
                       probe.substr(colour + 11, 6),
                       static_cast<int>(numberAfter(probe, "\"x\":", at)),
                       static_cast<int>(numberAfter(probe, "\"y\":", at)),
                       static_cast<int>(numberAfter(probe, "\"px\":", at)),
                       static_cast<int>(numberAfter(probe, "\"py\":", at))});
    }
    return out;
}

std::vector<std::vector<std::string>> readCsv(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        line.erase(line.find_last_not_of('\r') + 1);
        std::vector<std::string> fields;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) {
            fields.push_back(cell);
        }
        rows.push_back(fields);
    }
    return rows;
}

std::uint32_t pixelAt(const std::string& png, int x, int y) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, png.c_str())) {
        return 0xFFFFFFFF;
    }
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr);
    const std::size_t at =
        3 * (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x));
    return at + 2 < rgb.size() ? rgb[at] << 16 | rgb[at + 1] << 8 | rgb[at + 2] : 0xFFFFFFFF;
}

// The replay example: the page, stepped to frames 8 and 11, draws every object's hot spot
// where the trace puts it, in the object's colour, and at frame 11 flashes the end of the
// pattern by name.
TEST(BrowserView, ThePageDrawsEachObjectWhereTheTraceSaysItIs) {
    const Browser browser;
    ASSERT_TRUE(browser.found()) << "no headless Chromium: scripts/setup installs it";
    const std::string folder = testFile("");
    for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
        fs::copy_file(entry.path(), folder + entry.path().filename().string(),
                      fs::copy_options::overwrite_existing);
    }
    const std::string page = folder + "page.html", trace = folder + "trace.csv";
    const std::string line = std::string(MORPHEL_PATH) + " --module " + ModuleUnderTest() +
                             " run " + folder + "record_replay.toml --html " + page + " --trace " +
                             trace + " >/dev/null";
    ASSERT_EQ(std::system(line.c_str()), 0);
    const auto rows = readCsv(trace);
    ASSERT_GT(rows.size(), 11u);
    const auto column = [&](const std::string& name) {
        return std::find(rows[0].begin(), rows[0].end(), name) - rows[0].begin();
    };
    for (const int frame : {8, 11}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const std::string url = "file://" + page + "#frame=" + std::to_string(frame);
        const std::string html = browser.dumpDom(url);
        const std::size_t probe = html.find("<pre id=\"probe\">");
        ASSERT_NE(probe, std::string::npos) << html.substr(0, 2000);
        const std::string dom = html.substr(probe, html.find("</pre>", probe) - probe);
        EXPECT_NE(dom.find("{\"frame\":" + std::to_string(frame) + ","), std::string::npos);
        const std::vector<Drawn> drawn = drawnObjects(dom);
        ASSERT_EQ(drawn.size(), 2u) << dom;
        const std::string shot = folder + "frame" + std::to_string(frame) + ".png";
        browser.screenshot(url, shot);
        for (const Drawn& d : drawn) {
            const auto& row = rows[static_cast<std::size_t>(frame)];
            EXPECT_EQ(std::to_string(d.x), row.at(static_cast<std::size_t>(column(d.name + ".x"))))
                << d.name;
            EXPECT_EQ(std::to_string(d.y), row.at(static_cast<std::size_t>(column(d.name + ".y"))))
                << d.name;
            EXPECT_EQ(pixelAt(shot, d.px, d.py), std::stoul(d.colour, nullptr, 16))
                << d.name << "'s hot spot at " << d.px << "," << d.py;
        }
        EXPECT_EQ(dom.find("\"name\":\"Reached Pattern End\"") != std::string::npos, frame == 11);
    }
}

}  // namespace
