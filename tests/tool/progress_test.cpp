// The progress bar and the lines said while it shows: a line always starts
// on a cleared line and ends with a newline, and the bar comes back after it.
#include "tools/progress.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <string>

namespace {

std::string all_of(std::FILE *f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    for (int c; (c = std::fgetc(f)) != EOF;) text += static_cast<char>(c);
    return text;
}

TEST(Progress, ALineSaidWhileTheBarShowsStandsOnItsOwn) {
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const std::string clear = "\r" + std::string(100, ' ') + "\r";
    {
        qova::tool::Progress bar(1, 1, f, std::chrono::milliseconds(0), true, false);
        bar.rows(0, 16, 64);
        bar.say("qova: a.jpg: warning: something");
        qova::tool::say("qova: b.jpg: said anywhere in the tool");  // goes through the bar showing
        const std::string text = all_of(f);
        const std::string drawn = "\r[#######                       ]  25% 16/64 rows";
        EXPECT_EQ(text, drawn + clear + "qova: a.jpg: warning: something\n" + drawn + clear +
                            "qova: b.jpg: said anywhere in the tool\n" + drawn);
        std::fseek(f, 0, SEEK_END);
    }
    const std::string text = all_of(f);
    EXPECT_EQ(text.substr(text.size() - clear.size()), clear) << "the bar is cleared at the end";
    std::fclose(f);
}

TEST(Progress, ALineSaidBeforeTheBarShowsIsPlain) {
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        qova::tool::Progress bar(3, 2, f, std::chrono::hours(1), true, false);
        bar.image_done(0);
        bar.say("qova: b.png: done");
    }
    EXPECT_EQ(all_of(f), "qova: b.png: done\n");
    std::fclose(f);
}

// A batch shows the images done and in progress, and the rows of the image
// that reported last.
TEST(Progress, ABatchShowsImagesAndTheRowsOfTheLatest) {
    std::FILE *f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    {
        qova::tool::Progress bar(4, 2, f, std::chrono::milliseconds(0), true, false);
        bar.rows(1, 30, 120);  // drawn at once; a later change waits a tenth of a second
        const std::string text = all_of(f);
        const std::string last = text.substr(text.rfind('\r'));
        EXPECT_EQ(last, "\r[#                             ]   6% 0/4 images, 1 in progress (30/120 rows)");
        EXPECT_LE(last.size(), 100u) << "clearing blanks it whole";
        std::fseek(f, 0, SEEK_END);
    }
    std::fclose(f);
}

// Once every row is read, an image that encodes at the end (HEIC, AVIF)
// shows its encoding go on: the bar is drawn again with no report at all.
TEST(Progress, AnEncodeAfterTheLastRowIsSeenToGoOn) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::FILE *f = fdopen(ends[1], "w");
    ASSERT_NE(f, nullptr);
    {
        qova::tool::Progress bar(1, 1, f, std::chrono::milliseconds(0), true);
        bar.rows(0, 64, 64);
        // Drawn once at the report, then by the ticker every tenth of a
        // second: read until it has shown time gone by, however slow the
        // machine.
        std::string text;
        char buffer[256];
        const auto shown_going_on = [&text] {
            for (std::size_t at = text.find("encoding "); at != std::string::npos; at = text.find("encoding ", at + 1))
                if (text.compare(at, 14, "encoding 0.0 s") != 0) return true;
            return false;
        };
        while (!shown_going_on()) {
            const ssize_t n = read(ends[0], buffer, sizeof buffer);
            ASSERT_GT(n, 0);
            text.append(buffer, static_cast<std::size_t>(n));
        }
        EXPECT_EQ(text.substr(0, text.find('\r', 1)),
                  "\r[##############################] 100% 64/64 rows, encoding 0.0 s");
    }
    std::fclose(f);
    close(ends[0]);
}

}  // namespace
