// The tool's outputs: the CSV files, the SVG drawing, the PNG writer, and the animated page
// loaded in a real browser (headless Chromium), stepped to chosen frames and photographed.
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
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

// Three triggers force quotes: a comma, a quote, or a line break in either form (LF or CR).
// Spaces, colons and brackets do not, and an empty field stays empty rather than becoming a pair
// of quotes.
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
    // Parses and runs a scene given as text. File names in the scene are resolved with the test
    // folder, and keepPictures is set since the tests here draw from the result. The sinks are
    // borrowed pointers and must outlive the call.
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
        // The whole examples folder is copied into the test folder, so the scene finds its
        // companion files there. Overwriting lets a test call this more than once, or after
        // another test has left the same files.
        for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
            fs::copy_file(entry.path(), testFile(entry.path().filename().string()),
                          fs::copy_options::overwrite_existing);
        }
        return play(text.str());
    }
    morphel::Diagnostics diagnostics_;
};

// Runs a writer against an in-memory stream and returns the bytes it wrote. The buffer and size
// are only final after fclose, so the string is built after it; the buffer belongs to the caller
// and is freed here.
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
    // The two captures are nested so that both streams are open while the scene runs. The sinks
    // live in the inner lambda, so they are gone before either stream is closed and its text
    // taken.
    frames = written([&](std::FILE* f) {
        events = written([&](std::FILE* e) {
            morphel::FramesCsvSink frameSink(f, "frames");
            morphel::EventsCsvSink eventSink(e, "events");
            // The result is dropped: this call is here for the files it copies, since the scene
            // below loads patrol.pat from the test folder. It passes no sinks, so its frames do
            // not reach the two CSV texts.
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
    // The header with its CRLF is 15 characters and the first two rows are 5 and 6, which makes
    // the 26 compared. The guard moves 5 a frame, so its x reads 5, then 10.
    EXPECT_EQ(frames.substr(0, 26), "frame,guard.x\r\n1,5\r\n2,10\r\n");
    // The inner find locates the end of the header line and the outer one the end of the first
    // row, so exactly these two lines are compared. The name holds a comma and quotes, so it is
    // quoted with its quotes doubled.
    EXPECT_EQ(events.substr(0, events.find("\r\n", events.find("\r\n") + 2) + 2),
              "frame,object,event,id,guard.x\r\n2,\"m, the \"\"one\"\"\",Pattern Event with id "
              "1,1,10\r\n");
    EXPECT_NE(events.find("9,\"m, the \"\"one\"\"\",Reached End of Pattern,0,0\r\n"),
              std::string::npos)
        << events;
}

// Counts the places where `what` starts. The search moves on by one character, so overlapping
// matches would count too; `what` must not be empty.
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

// a is pinned to b and unpinned; c is pinned to d, and d is destroyed; only e on f still holds
// at the last frame. Each is drawn where it last held; the two undone ones faintly.
TEST_F(Pictures, TheSvgDrawsEveryPinWhereItLastHeld) {
    std::string objects;
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
        objects += std::string("[[object]]\nname = \"") + name + "\"\n";
    }
    // Builds the three actions that pin one child to one parent. Each pin leaves its own child
    // selected in the morphel, so the order of the calls decides which child later actions refer
    // to.
    const auto pin = [](const char* parent, const char* child) {
        return std::string("\"m: Set Parent to ") + parent + "\", \"m: Set Child to " + child +
               "\", \"m: Pin Child to Parent at offset (5, 5)\"";
    };
    // After the start event the selected child is e, from the last pin. Frame 2 therefore selects
    // a again before the unpin; without that the unpin would be aimed at e and the expected last
    // frames would change.
    const morphel::RunResult r =
        play("frames = 3\n" + objects +
             "[[morphel]]\nname = \"m\"\n[[event]]\nwhen = \"start\"\n"
             "do = [" +
             pin("b", "a") + ", " + pin("d", "c") + ", " + pin("f", "e") +
             "]\n[[event]]\nwhen = \"frame 2\"\n"
             "do = [\"m: Set Child to a\", \"m: Child > Unpin\", \"host: destroy d\"]\n");
    ASSERT_EQ(r.pins.size(), 3u);
    // `to` is the last frame in which a pin held. The unpin and the destroy both happen in frame
    // 2, so those two pins end at 1, while e on f lasts to the final frame, 3.
    EXPECT_EQ(r.pins[0].to, 1);
    EXPECT_EQ(r.pins[1].to, 1);
    EXPECT_EQ(r.pins[2].to, 3);
    const std::string svg = morphel::runSvg(r, "t");
    EXPECT_EQ(count(svg, "class=\"pin\""), 3);
    EXPECT_EQ(count(svg, "stroke-opacity=\"0.4\" stroke-dasharray"), 2);
}

// The number that follows `key` in `text` from `from`: key="x=\"" gives the x attribute.
double numberAfter(const std::string& text, const std::string& key, std::size_t from) {
    const std::size_t at = text.find(key, from);
    // A missing key gives -1e9, far from any coordinate a drawing uses, so comparisons fail
    // instead of the parse throwing. stod stops at the closing quote of the attribute by itself.
    return at == std::string::npos ? -1e9 : std::stod(text.substr(at + key.size()));
}

struct Label {
    double x, y;
    std::string text;
    bool axis;
};

// Collects the text elements in document order. An axis number is told from other labels by its
// opening, which must be exactly `<text class="axis"`; if the drawing put another attribute first,
// axis numbers would count as plot labels.
std::vector<Label> labels(const std::string& svg) {
    const std::string kAxis = "<text class=\"axis\"";
    std::vector<Label> out;
    for (std::size_t at = svg.find("<text "); at != std::string::npos;
         at = svg.find("<text ", at + 1)) {
        const std::size_t open = svg.find('>', at);
        const std::size_t close = svg.find("</text>", open);
        out.push_back({numberAfter(svg, "x=\"", at), numberAfter(svg, "y=\"", at),
                       svg.substr(open + 1, close - open - 1),
                       svg.compare(at, kAxis.size(), kAxis) == 0});
    }
    return out;
}

struct Point {
    double x, y;
};

// Every point of every path as drawn, the solid runs and the dotted jumps.
std::vector<std::vector<Point>> polylines(const std::string& svg) {
    std::vector<std::vector<Point>> out;
    // Only polyline elements are read, one inner vector each, so a gap in a path starts a new
    // vector. A jump is a separate line element and is looked up by its class where a test needs
    // it.
    for (std::size_t at = svg.find("<polyline "); at != std::string::npos;
         at = svg.find("<polyline ", at + 1)) {
        // The 8 skips `points="`. The text is read as x, comma, y until something is not a number,
        // which is the closing quote: `10,20 30,40"` gives (10, 20) and (30, 40).
        std::stringstream points(svg.substr(svg.find("points=\"", at) + 8));
        std::vector<Point>& line = out.emplace_back();
        double x = 0, y = 0;
        char comma = 0;
        while (points >> x >> comma >> y) {
            line.push_back({x, y});
        }
    }
    return out;
}

// The plot that labels stay in, as the drawing frames it.
struct Plot {
    double x0, y0, x1, y1;
};

// The frame is the first rect that follows the first axis mark, so this depends on the order in
// which the drawing is written. Width and height are turned into the right and lower edges.
Plot plotOf(const std::string& svg) {
    const std::size_t frame = svg.find("<rect x=", svg.find("class=\"axis\""));
    const double x = numberAfter(svg, "x=\"", frame), y = numberAfter(svg, "y=\"", frame);
    return {x, y, x + numberAfter(svg, "width=\"", frame),
            y + numberAfter(svg, "height=\"", frame)};
}

// The patrol's corner (0, 0) sees event 4 and the end of the pattern: one ring, one label, by
// the names the event editor shows. Every label of the plot is inside it, apart from the others
// and off the paths.
TEST_F(Pictures, SvgLabelsStayInsideThePlotApartAndOffThePaths) {
    const std::string svg = morphel::runSvg(playExample("patrol.toml"), "patrol");
    const std::vector<Label> all = labels(svg);
    // Exactly one label may carry both names, which shows that two events at one point are merged.
    // Two separate labels, or the same one drawn at each visit, would fail.
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const Label& l) {
                                return l.text ==
                                       "m: Pattern Event with id 4, Reached End of Pattern";
                            }),
              1);
    const Plot plot = plotOf(svg);
    std::vector<Label> placed;
    for (const Label& l : all) {
        // Keeps labels that start within the plot's columns and below its top edge. Axis numbers
        // and text above the plot, such as a title, follow other rules and are left out.
        if (!l.axis && l.x >= plot.x0 && l.x < plot.x1 && l.y > plot.y0) {
            placed.push_back(l);
        }
    }
    // Guards the loops below: with no labels found they would pass without checking anything.
    ASSERT_GT(placed.size(), 5u) << "the names, the events and frame numbers";
    // SVG text has no measured size here, so a label's box is estimated as 6 units a character and
    // 10 units up from its baseline. A five-letter label at (100, 50) covers x 100 to 130 and y 40
    // to 50.
    constexpr double kCharWidth = 6.0, kHeight = 10;
    const auto right = [&](const Label& l) { return l.x + kCharWidth * l.text.size(); };
    for (std::size_t i = 0; i < placed.size(); ++i) {
        const Label& a = placed[i];
        EXPECT_LE(right(a), plot.x1) << "'" << a.text << "' runs out of the plot";
        EXPECT_GE(a.y - kHeight, plot.y0) << "'" << a.text << "' runs out of the plot";
        for (const auto& line : polylines(svg)) {
            for (std::size_t k = 1; k < line.size(); ++k) {
                // Each path segment is sampled at steps of a twentieth of its length, fine enough
                // to catch a long straight segment that crosses a label although neither of its
                // ends lies in it.
                for (double t = 0; t <= 1; t += 0.05) {
                    const Point p{line[k - 1].x + (line[k].x - line[k - 1].x) * t,
                                  line[k - 1].y + (line[k].y - line[k - 1].y) * t};
                    // The comparisons are strict, so a path that just touches the edge of a
                    // label's box is accepted.
                    EXPECT_FALSE(p.x > a.x && p.x < right(a) && p.y > a.y - kHeight && p.y < a.y)
                        << "'" << a.text << "' at " << a.x << "," << a.y << " covers the path at "
                        << p.x << "," << p.y;
                }
            }
        }
        for (std::size_t j = i + 1; j < placed.size(); ++j) {
            const Label& b = placed[j];
            // Two boxes are apart when one ends before the other starts along either axis. Both
            // are 10 high and y is the baseline, so a.y + 10 <= b.y means that a's bottom is at or
            // above b's top.
            const bool apart =
                right(a) <= b.x || right(b) <= a.x || a.y + kHeight <= b.y || b.y + kHeight <= a.y;
            EXPECT_TRUE(apart) << "'" << a.text << "' at " << a.x << "," << a.y << " and '"
                               << b.text << "' at " << b.x << "," << b.y;
        }
    }
}

// The ship travels from (100, 50) and is set at (300, 50) in frame 3 by the host: the path is
// two solid runs, and the jump between them a dotted line. The axes are in the host's units:
// the number 100 stands where the path starts.
TEST_F(Pictures, AJumpIsDrawnDottedAndTheAxesAreInTheHostsUnits) {
    const std::string svg =
        morphel::runSvg(play("frames = 5\n[[object]]\nname = \"ship\"\nx = 100\ny = 50\ndx = 10\n"
                             "[[event]]\nwhen = \"frame 3\"\ndo = [\"host: set ship 300, 50\"]\n"),
                        "t");
    const auto lines = polylines(svg);
    ASSERT_EQ(lines.size(), 2u) << svg;
    const std::size_t jump = svg.find("class=\"jump\"");
    ASSERT_NE(jump, std::string::npos);
    // The class need not be the element's first attribute, so the search goes back from it to the
    // `<line` that opens the same element; x1 and x2 are then read from there.
    const std::size_t start = svg.rfind("<line", jump);
    EXPECT_NEAR(numberAfter(svg, "x1=\"", start), lines[0].back().x, 0.1);
    EXPECT_NEAR(numberAfter(svg, "x2=\"", start), lines[1].front().x, 0.1);
    // The ship is at 100, 110 and 120 in frames 0, 1 and 2. The set in frame 3 starts the second
    // run, so the first holds three points and the jump joins its last point to the front of the
    // next.
    EXPECT_EQ(lines[0].size(), 3u) << "frames 0 to 2";
    EXPECT_EQ(count(svg, "class=\"jump\""), 1);
    const std::vector<Label> all = labels(svg);
    // Both axes may show a 100. The limit on y keeps to the numbers along the top, which belong to
    // the horizontal axis; the match is then compared with the x of the path's first point.
    const auto hundred = std::find_if(all.begin(), all.end(), [](const Label& l) {
        return l.axis && l.text == "100" && l.y < 64;
    });
    ASSERT_NE(hundred, all.end()) << svg;
    EXPECT_NEAR(hundred->x, lines[0].front().x, 0.1);
}

TEST_F(Pictures, ALongRunMakesASmallDrawing) {
    const morphel::RunResult r =
        play("frames = 100000\n[[object]]\nname = \"a\"\ndx = 1\nturn = 1\n");
    // One hundred thousand frames must fit in under 400000 bytes, fewer than four a frame, so the
    // drawing cannot hold a point for each frame. The circles are capped as well, whatever the
    // length of the run.
    const std::string svg = morphel::runSvg(r, "long");
    EXPECT_LT(svg.size(), 400000u);
    EXPECT_LE(count(svg, "<circle"), 25);
}

TEST(Png, WhatIsWrittenReadsBackPixelForPixel) {
    // Pixels are 0xRRGGBB, row by row from the top. Pure red, green and blue show swapped
    // channels, 0x123456 has three different bytes, and unequal sides show swapped dimensions.
    morphel::Picture p{3, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0x000000}};
    const std::string file = testFile("p.png");
    morphel::writePng(file, p);
    png_image image{};
    // libpng's simplified reader refuses an image whose version is not set. The format is chosen
    // after the header is read and before the buffer is sized, as PNG_IMAGE_SIZE depends on the
    // format and both dimensions.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, file.c_str()));
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr));
    ASSERT_EQ(image.width, 3u);
    ASSERT_EQ(image.height, 2u);
    for (std::size_t i = 0; i < p.pixels.size(); ++i) {
        // Pixel i takes three bytes from 3 * i, with no padding between rows because a row stride
        // of 0 asks for packed rows. Bytes 0x12, 0x34, 0x56 join to 0x123456.
        const std::uint32_t got = rgb[3 * i] << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
        EXPECT_EQ(got, p.pixels[i]) << "pixel " << i;
    }
}

// The browser, started as a fresh machine has it: no sandbox only where it cannot run (as root).
class Browser {
  public:
    // Takes the first of the two program names that the shell can find. If neither exists the name
    // stays empty, so a test must check found() before it asks for a page.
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

    // Returns the document as HTML after the page's scripts have changed it, which is how the
    // tests read what the page wrote into its own elements.
    std::string dumpDom(const std::string& url) const { return run("--dump-dom '" + url + "'"); }
    void screenshot(const std::string& url, const std::string& png) const {
        run("--screenshot='" + png + "' --virtual-time-budget=1000 --window-size=960,700 '" + url +
            "'");
    }

  private:
    // Runs the browser once and returns its standard output. Failures are not reported: a failed
    // start, a timeout or a crash shows only as empty or short text, which readProbe turns into a
    // Probe with frame -1.
    std::string run(const std::string& what) const {
        // The profile is deleted before each start, so no state or lock from an earlier run can
        // affect this one.
        fs::remove_all(profile_);
        // The timeout ends a hung browser after 60 seconds. Device scale 1 makes one page pixel
        // one screenshot pixel, which the colour checks rely on. Paths and URLs stand in single
        // quotes, so they must contain none.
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
        // Reads until the browser closes its end, so output of any length is collected. A null
        // pipe ends the loop at once and leaves the result empty.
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

// What the page says it drew, one tab-separated line a mark (pictures.h).
struct Probe {
    // (x, y) is the object's position in the host's units; (px, py) is the pixel of its hot spot.
    // The box and the arrow's tip are in pixels, and the colour is kept as hex digits without
    // their leading sign.
    struct Object {
        std::string name, colour;
        int x, y, direction, px, py;
        double boxX0, boxY0, boxX1, boxY1, tipX, tipY;
    };
    // Used for two kinds of mark. For a pin the strings are the parent and the child, for a jump
    // the object and the frame number as text. The ends are pixels.
    struct Segment {
        std::string first, second;
        double x0, y0, x1, y1;
    };
    struct Text {
        double x0, y0, x1, y1;
        std::string text;
    };
    // Stays -1 when the page had no readable probe, so a comparison with the wanted frame fails
    // first.
    int frame = -1;
    // The mapping from the host's units to pixels: subtract the minimum, scale, add the margin.
    // With minX 10, scale 2 and left 40, x 30 is drawn at pixel 80.
    double minX = 0, minY = 0, scale = 0, left = 0, top = 0;
    double plotX0 = 0, plotY0 = 0, plotX1 = 0, plotY1 = 0;
    std::vector<Object> objects;
    std::vector<Segment> pins, jumps;
    std::vector<Text> labels;
    std::vector<std::pair<double, double>> xAxis;  // value, pixel
    std::vector<std::string> events;
    // Where the page draws a point of the host's world.
    double sx(double x) const { return left + (x - minX) * scale; }
    double sy(double y) const { return top + (y - minY) * scale; }
};

// Turns the probe text into a Probe. Each line's first cell names its kind and the others are read
// by position, so a change in the page's cell order must be made here too; unknown kinds are
// skipped.
Probe readProbe(const std::string& html) {
    Probe p;
    const std::size_t start = html.find("<pre id=\"probe\">");
    if (start == std::string::npos) {
        return p;
    }
    // 16 is the length of the opening tag searched for above, so reading starts at the first
    // character of its content.
    const std::size_t from = start + 16;
    std::stringstream lines(html.substr(from, html.find("</pre>", from) - from));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> f;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) {
            f.push_back(cell);
        }
        // Both helpers use at(), so a line with too few cells throws and fails the test rather
        // than reading past the end. Text that is not a number throws as well.
        const auto d = [&](std::size_t i) { return std::stod(f.at(i)); };
        const auto n = [&](std::size_t i) { return std::stoi(f.at(i)); };
        if (f.empty()) {
            continue;
        } else if (f[0] == "frame") {
            p.frame = n(1);
        } else if (f[0] == "view") {
            p.minX = d(1), p.minY = d(2), p.scale = d(3), p.left = d(4), p.top = d(5);
        } else if (f[0] == "plot") {
            p.plotX0 = d(1), p.plotY0 = d(2), p.plotX1 = d(3), p.plotY1 = d(4);
        } else if (f[0] == "axis" && f.at(1) == "x") {
            // Only the horizontal axis is kept. A line for the other axis matches none of the
            // branches and is dropped.
            p.xAxis.emplace_back(d(2), d(3));
        } else if (f[0] == "object") {
            // The cells are not in the order of the fields: the colour is cell 7, between the hot
            // spot's pixel and the box, and loses its first character so that it can be parsed as
            // base 16.
            p.objects.push_back({f.at(1), f.at(7).substr(1), n(2), n(3), n(4), n(5), n(6), d(8),
                                 d(9), d(10), d(11), d(12), d(13)});
        } else if (f[0] == "pin") {
            p.pins.push_back({f.at(1), f.at(2), d(3), d(4), d(5), d(6)});
        } else if (f[0] == "jump") {
            p.jumps.push_back({f.at(1), f.at(2), d(3), d(4), d(5), d(6)});
        } else if (f[0] == "label") {
            p.labels.push_back({d(1), d(2), d(3), d(4), f.at(5)});
        } else if (f[0] == "event") {
            // An event that belongs to no object has an empty name cell and is kept without a
            // prefix; others read like "m: Reached End of Pattern".
            p.events.push_back((f.at(1).empty() ? "" : f.at(1) + ": ") + f.at(2));
        }
    }
    return p;
}

// Splits at every comma and does not understand quoted fields, so it suits traces whose column
// names and values are plain, as in the scenes used here.
std::vector<std::vector<std::string>> readCsv(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::vector<std::string>> rows;
    for (std::string line; std::getline(in, line);) {
        // Rows end in CRLF and getline removes only the LF. Without this the last column's name
        // would end in a CR and never be found.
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

// The trace as the tests read it: a column's value at a frame.
class Trace {
  public:
    explicit Trace(const std::string& path) : rows_(readCsv(path)) {}
    std::size_t frames() const { return rows_.size() - 1; }
    // Row 0 is the header and the first data row is frame 1, so the frame number is the row index.
    // An unknown column gives an index one past the header, and at() throws on a row of the same
    // width.
    int at(int frame, const std::string& column) const {
        const auto& head = rows_.at(0);
        const auto i = std::find(head.begin(), head.end(), column) - head.begin();
        return std::stoi(rows_.at(static_cast<std::size_t>(frame)).at(static_cast<std::size_t>(i)));
    }

  private:
    std::vector<std::vector<std::string>> rows_;
};

// A screenshot's pixels, as 0xRRGGBB; 0xFFFFFFFF outside the picture.
class Shot {
  public:
    // If the file cannot be opened as a PNG the buffer stays empty, and every lookup then gives
    // 0xFFFFFFFF, which equals no 24-bit colour.
    explicit Shot(const std::string& png) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        if (png_image_begin_read_from_file(&image, png.c_str())) {
            image.format = PNG_FORMAT_RGB;
            rgb_.resize(PNG_IMAGE_SIZE(image));
            png_image_finish_read(&image, nullptr, rgb_.data(), 0, nullptr);
            width_ = image.width;
        }
    }
    // Fractions are cut off, so a caller that wants the nearest pixel rounds first. In a picture
    // 960 wide, (10, 2) is pixel 2 * 960 + 10 = 1930, whose bytes start at 5790.
    std::uint32_t at(double x, double y) const {
        const std::size_t i =
            3 * (static_cast<std::size_t>(y) * width_ + static_cast<std::size_t>(x));
        return x >= 0 && y >= 0 && i + 2 < rgb_.size()
                   ? rgb_[i] << 16 | rgb_[i + 1] << 8 | rgb_[i + 2]
                   : 0xFFFFFFFF;
    }

  private:
    std::vector<png_byte> rgb_;
    std::size_t width_ = 0;
};

// Plays a scene with the tool into `folder`, with its page and trace, and shows the page at a
// frame in the browser: what it says it drew, and its screenshot.
struct Shown {
    Probe probe;
    std::string shot;
};

// The frame is passed in the URL's fragment, and `page` must be an absolute path for the file URL
// to work. The browser starts twice, once for the picture and once for the document, so the page
// must draw a given frame the same way each time.
Shown showFrame(const Browser& browser, const std::string& page, int frame) {
    const std::string url = "file://" + page + "#frame=" + std::to_string(frame);
    const std::string shot = page + "." + std::to_string(frame) + ".png";
    browser.screenshot(url, shot);
    return {readProbe(browser.dumpDom(url)), shot};
}

// Returns an empty string on success and the failed command otherwise, so that ASSERT_EQ against
// "" prints what to run by hand. The paths are not quoted and must hold no spaces.
std::string playWithPage(const std::string& scene, const std::string& page,
                         const std::string& trace) {
    const std::string line = std::string(MORPHEL_PATH) + " --module " + ModuleUnderTest() +
                             " run " + scene + " --html " + page + " --trace " + trace +
                             " >/dev/null";
    return std::system(line.c_str()) == 0 ? "" : "the run failed: " + line;
}

// The replay example: the page, stepped to frames 8 and 11, draws every object's hot spot
// where the trace puts it, in the object's colour, and at frame 11 flashes the end of the
// pattern by name. The screenshots are taken with the browser's own timing cut short, as a
// page shown at a frame must not wait on any.
TEST(BrowserView, ThePageDrawsEachObjectWhereTheTraceSaysItIs) {
    const Browser browser;
    ASSERT_TRUE(browser.found()) << "no headless Chromium: scripts/setup installs it";
    // File names are appended directly to this folder, so it has to end in a separator.
    const std::string folder = testFile("");
    for (const auto& entry : fs::directory_iterator(EXAMPLES_DIR)) {
        fs::copy_file(entry.path(), folder + entry.path().filename().string(),
                      fs::copy_options::overwrite_existing);
    }
    const std::string page = folder + "page.html", trace = folder + "trace.csv";
    ASSERT_EQ(playWithPage(folder + "record_replay.toml", page, trace), "");
    const Trace t(trace);
    // Rows 8 and 11 are read below; a shorter run would make the lookups throw.
    ASSERT_GT(t.frames(), 11u);
    for (const int frame : {8, 11}) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const Shown shown = showFrame(browser, page, frame);
        const Probe& p = shown.probe;
        EXPECT_EQ(p.frame, frame);
        ASSERT_EQ(p.objects.size(), 2u);
        const Shot shot(shown.shot);
        for (const Probe::Object& o : p.objects) {
            EXPECT_EQ(o.x, t.at(frame, o.name + ".x")) << o.name;
            EXPECT_EQ(o.y, t.at(frame, o.name + ".y")) << o.name;
            // Ties the probe to the actual picture: the pixel at the reported hot spot must have
            // the object's own colour, so a page that reports a position but draws elsewhere
            // fails.
            EXPECT_EQ(shot.at(o.px, o.py), std::stoul(o.colour, nullptr, 16))
                << o.name << "'s hot spot at " << o.px << "," << o.py;
        }
        const bool ends = std::find(p.events.begin(), p.events.end(),
                                    "m: Reached End of Pattern") != p.events.end();
        // Checked at both frames, so the flash must be absent at 8 as well as present at 11.
        EXPECT_EQ(ends, frame == 11);
    }
}

// The page's keys, pressed in a copy of it by a script that runs after the page's own: the
// arrows step a frame (ten with shift), Home and End go to the ends, space plays and pauses;
// the frame drawn after each key is the one the key asks for.
TEST(BrowserView, TheKeysStepPlayAndPauseThePage) {
    const Browser browser;
    ASSERT_TRUE(browser.found()) << "no headless Chromium: scripts/setup installs it";
    const std::string scene = writeTestFile("keys.toml", "frames = 30\n[[object]]\nname = \"a\"\n");
    const std::string page = testFile("keys.html"), trace = testFile("keys.csv");
    ASSERT_EQ(playWithPage(scene, page, trace), "");
    std::ifstream in(page);
    std::string html((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Each press is sent to the document, then the frame number from the probe's first line and
    // the play button's text are noted as "frame/text". The results go into a new element that the
    // dumped document shows.
    const std::string presses = R"(<script>
const seen = [];
const press = (key, shiftKey) => {
  document.dispatchEvent(new KeyboardEvent("keydown", {key, shiftKey}));
  seen.push(document.getElementById("probe").textContent.split("\n")[0].split("\t")[1] + "/" +
            document.getElementById("play").textContent);
};
press("ArrowRight"); press("ArrowRight", true); press("ArrowLeft"); press("End");
press("ArrowRight"); press("Home"); press("ArrowLeft"); press(" "); press(" ");
document.body.insertAdjacentHTML("beforeend", "<pre id=\"keys\">" + seen.join(" ") + "</pre>");
</script>
</body>)";
    // The last closing tag is used, as the same text could also occur earlier, inside a script.
    // Placing the presses there makes them run once the page's own script has set up its key
    // handling.
    const std::size_t end = html.rfind("</body>");
    ASSERT_NE(end, std::string::npos);
    html.replace(end, std::string("</body>").size(), presses);
    const std::string pressed = testFile("keys-pressed.html");
    std::ofstream(pressed) << html;
    const std::string dom = browser.dumpDom("file://" + pressed);
    const std::size_t at = dom.find("<pre id=\"keys\">");
    ASSERT_NE(at, std::string::npos) << dom.substr(0, 400);
    const std::size_t from = at + std::string("<pre id=\"keys\">").size();
    // From frame 0: right 1, shift-right 11, left 10, End 30, right stays at 30, Home 0, left
    // stays at 0. The button names what a press would do, so it reads Pause while playing. The
    // frame is still 0 there because the script leaves no time between presses.
    EXPECT_EQ(dom.substr(from, dom.find("</pre>", from) - from),
              "1/Play 11/Play 10/Play 30/Play 30/Play 0/Play 0/Play 0/Pause 0/Play");
}

// A leader travels right from (40, 60); a car, pinned 30 behind it in frame 2, jumps there from
// (0, 0) and then follows along the leader's own path; the host sets a flag from (200, 120) to
// (60, 140) in frame 6. At frame 8 the page draws both jumps dotted from where the trace had the
// object to where it put it, the pin from the leader's hot spot to the car's and visible over the
// path it lies along, each box as the host places it from its hot spot, an arrow for direction
// 0 that stands out from the box edge it lies on, axis numbers in the host's units, and every
// label inside the plot, apart from the others and off every path.
TEST(BrowserView, JumpsPinsBoxesArrowsAxesAndLabelsAreDrawnByTheirRules) {
    const Browser browser;
    ASSERT_TRUE(browser.found()) << "no headless Chromium: scripts/setup installs it";
    const std::string scene = writeTestFile(
        "rules.toml",
        "frames = 10\n[[object]]\nname = \"leader\"\nx = 40\ny = 60\ndx = 6\nhotspot_x = 8\n"
        "hotspot_y = 8\n[[object]]\nname = \"car\"\n[[object]]\nname = \"flag\"\nx = 200\n"
        "y = 120\n[[morphel]]\nname = \"m\"\n[[event]]\nwhen = \"frame 2\"\n"
        "do = [\"m: Set Parent to leader\", \"m: Set Child to car\", "
        "\"m: Pin Child to Parent at offset (-30, 0)\"]\n[[event]]\nwhen = \"frame 6\"\n"
        "do = [\"host: set flag 60, 140\"]\n[trace]\n"
        "fields = [\"leader.x\", \"leader.y\", \"car.x\", \"car.y\", \"flag.x\", \"flag.y\"]\n");
    const std::string page = testFile("rules.html"), trace = testFile("rules.csv");
    ASSERT_EQ(playWithPage(scene, page, trace), "");
    const Trace t(trace);
    const Shown shown = showFrame(browser, page, 8);
    const Probe& p = shown.probe;
    const Shot shot(shown.shot);
    ASSERT_EQ(p.frame, 8);
    // Positions agree when they are less than one pixel apart, which leaves room for the page's
    // rounding.
    const auto near = [](double a, double b) { return std::abs(a - b) < 1; };

    ASSERT_EQ(p.jumps.size(), 2u);
    // Each jump is looked up by object, so the order of the probe's lines does not matter. Its
    // ends must be the trace's positions in the frame before and the frame of the jump.
    for (const auto& [name, frame] : {std::pair<std::string, int>{"car", 2}, {"flag", 6}}) {
        SCOPED_TRACE(name);
        const auto jump = std::find_if(p.jumps.begin(), p.jumps.end(),
                                       [&](const Probe::Segment& j) { return j.first == name; });
        ASSERT_NE(jump, p.jumps.end());
        EXPECT_EQ(jump->second, std::to_string(frame));
        EXPECT_TRUE(near(jump->x0, p.sx(t.at(frame - 1, name + ".x"))));
        EXPECT_TRUE(near(jump->y0, p.sy(t.at(frame - 1, name + ".y"))));
        EXPECT_TRUE(near(jump->x1, p.sx(t.at(frame, name + ".x"))));
        EXPECT_TRUE(near(jump->y1, p.sy(t.at(frame, name + ".y"))));
        int gaps = 0;
        // Samples the middle of the jump, away from marks at its ends, and counts pixels of the
        // colour 0xFDFDFB as gaps. A solid line would cover them.
        for (double k = 0.2; k < 0.8; k += 0.01) {
            const double x = jump->x0 + (jump->x1 - jump->x0) * k;
            const double y = jump->y0 + (jump->y1 - jump->y0) * k;
            gaps += shot.at(std::round(x), std::round(y)) == 0xFDFDFB ? 1 : 0;
        }
        EXPECT_GT(gaps, 5) << "a jump is dotted, not drawn as travel";
    }

    ASSERT_EQ(p.objects.size(), 3u);
    // Indexed by name below. A missing name would yield a default entry through operator[], so the
    // count checked above matters.
    std::map<std::string, Probe::Object> objects;
    for (const Probe::Object& o : p.objects) {
        objects[o.name] = o;
    }
    ASSERT_EQ(p.pins.size(), 1u);
    const Probe::Segment& pin = p.pins[0];
    EXPECT_EQ(pin.first, "leader");
    EXPECT_EQ(pin.second, "car");
    EXPECT_TRUE(near(pin.x0, objects["leader"].px) && near(pin.y0, objects["leader"].py));
    EXPECT_TRUE(near(pin.x1, objects["car"].px) && near(pin.y1, objects["car"].py));
    EXPECT_EQ(t.at(8, "car.x"), t.at(8, "leader.x") - 30);
    // The pin is level, as its offset has y 0, so one pixel row is scanned from the car to the
    // leader, leaving 6 pixels at each end for the marks there. Dark means that all three channels
    // are below 0x80.
    int dark = 0;
    for (double x = pin.x1 + 6; x < pin.x0 - 6; x += 1) {
        const std::uint32_t c = shot.at(x, std::round(pin.y0));
        dark += (c >> 16) < 0x80 && ((c >> 8) & 0xFF) < 0x80 && (c & 0xFF) < 0x80 ? 1 : 0;
    }
    EXPECT_GT(dark, 5) << "the pin shows over the path it lies along";

    const Probe::Object& leader = objects["leader"];
    // The hot spot is (8, 8) within a box 16 wide, so the box starts 8 units left of and above the
    // position, and its width on the page is 16 times the scale.
    EXPECT_TRUE(near(leader.boxX0, p.sx(leader.x - 8)) && near(leader.boxY0, p.sy(leader.y - 8)));
    EXPECT_TRUE(near(leader.boxX1 - leader.boxX0, 16 * p.scale));
    const Probe::Object& car = objects["car"];
    EXPECT_EQ(car.direction, 0);
    // The car sets no hot spot, so its box starts at its position and the upper edge lies on the
    // arrow's line. This is the hard case for telling the arrow from the box.
    EXPECT_TRUE(near(car.boxY0, car.py)) << "the car's box edge runs along its direction";
    EXPECT_TRUE(near(car.tipY, car.py) && car.tipX > car.px + 10);
    const std::uint32_t colour = std::stoul(car.colour, nullptr, 16);
    // Eight pixels along the arrow the shaft must show the car's colour, and just below it there
    // must be white. Rounding down for one and up for the other keeps the two samples in different
    // pixel rows.
    EXPECT_EQ(shot.at(car.px + 8, std::floor(car.tipY)), colour) << "the arrow's shaft";
    EXPECT_EQ(shot.at(car.px + 8, std::ceil(car.tipY + 1)), 0xFFFFFFu)
        << "the halo that sets it off the edge";

    const auto hundred =
        std::find_if(p.xAxis.begin(), p.xAxis.end(), [](const auto& a) { return a.first == 100; });
    ASSERT_NE(hundred, p.xAxis.end());
    EXPECT_TRUE(near(hundred->second, p.sx(100)));

    ASSERT_GE(p.labels.size(), 3u);
    for (std::size_t i = 0; i < p.labels.size(); ++i) {
        const Probe::Text& a = p.labels[i];
        SCOPED_TRACE(a.text);
        EXPECT_TRUE(a.x0 >= p.plotX0 && a.y0 >= p.plotY0 && a.x1 <= p.plotX1 && a.y1 <= p.plotY1);
        for (std::size_t j = i + 1; j < p.labels.size(); ++j) {
            const Probe::Text& b = p.labels[j];
            EXPECT_TRUE(a.x1 <= b.x0 || b.x1 <= a.x0 || a.y1 <= b.y0 || b.y1 <= a.y0) << b.text;
        }
        for (const std::string name : {"leader", "car", "flag"}) {
            // Row 1 is the trace's first, so the first step checked runs from frame 1 to 2. All
            // ten frames count although the page shows frame 8, and steps that are jumps are
            // sampled like the others.
            for (int f = 2; f <= 10; ++f) {
                for (double k = 0; k <= 1; k += 0.05) {
                    const double x = p.sx(t.at(f - 1, name + ".x") +
                                          (t.at(f, name + ".x") - t.at(f - 1, name + ".x")) * k);
                    const double y = p.sy(t.at(f - 1, name + ".y") +
                                          (t.at(f, name + ".y") - t.at(f - 1, name + ".y")) * k);
                    EXPECT_FALSE(x > a.x0 && x < a.x1 && y > a.y0 && y < a.y1)
                        << "over " << name << "'s path in frame " << f;
                }
            }
        }
    }
}

}  // namespace
