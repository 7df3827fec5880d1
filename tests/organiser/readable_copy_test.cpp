#include "organiser/readable_copy.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "organiser/char_map.h"
#include "organiser/comms_setup.h"
#include "organiser/diary.h"
#include "organiser/notepad.h"
#include "organiser/pc_forms.h"
#include "organiser/procedure.h"
#include "support/temp_dir.h"

namespace kestrel {
namespace {

std::string Hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", v);
    return buf;
}

TEST(CharMap, EveryCodeRangeHasItsForm) {
    for (unsigned c = 0; c < 256; ++c) {
        const std::string got = OrganiserToUtf8(std::string(1, char(c)));
        if (c >= 0x20 && c <= 0x7E) {
            EXPECT_EQ(got, std::string(1, char(c))) << c;  // printable ASCII as it is
        } else if (c >= 0xA1 && c <= 0xDF) {
            // Half-width katakana U+FF61..U+FF9F. The table is the display controller's
            // (HD44780, ROM A00); that every Organiser model shows these is not confirmed.
            const unsigned cp = 0xFF61 + (c - 0xA1);
            const std::string utf8 = {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)),
                                      char(0x80 | (cp & 0x3F))};
            EXPECT_EQ(got, utf8) << c;
        } else {
            EXPECT_EQ(got, Hex2(c)) << c;  // control codes, 0x7F-0xA0, 0xE0-0xFF: kept
        }
    }
    EXPECT_EQ(OrganiserToUtf8("\xA1"
                              "A\x01"),
              "\xEF\xBD\xA1"
              "A\\x01");
    EXPECT_EQ(OrganiserToUtf8("\xDF"), "\xEF\xBE\x9F");
}

// A block as notepads and procedures carry them: its length in two bytes, high first, then it.
Bytes Block(const Bytes& body) {
    return Bytes{char(body.size() >> 8), char(body.size() & 0xFF)} + body;
}

Bytes Notepad(uint8_t flags, const Bytes& header, const Bytes& notes) {
    return Block(Bytes(1, char(flags)) + header) + Block(notes);
}

TEST(Notepad, GivesItsLinesAsText) {
    const auto text =
        NotepadToText(Notepad(0x80, Bytes(1, '\0'), Bytes("SHOP:\0eggs\0\xA2milk", 16)));
    ASSERT_TRUE(text) << text.error().description;
    EXPECT_EQ(*text, "SHOP:\r\neggs\r\n\xEF\xBD\xA2milk\r\n");
}

TEST(Notepad, RefusesAProtectedOneAndADamagedOne) {
    const auto locked = NotepadToText(Notepad(0, "\x09" + Bytes(9, 'k'), "SECRET:\x12\x34"));
    ASSERT_FALSE(locked);
    EXPECT_NE(locked.error().description.find("protected notepad"), std::string::npos);
    Bytes cut = Notepad(0, Bytes(1, '\0'), "NOTES:abc");
    cut.resize(cut.size() - 2);
    const auto damaged = NotepadToText(cut);
    ASSERT_FALSE(damaged);
    EXPECT_NE(damaged.error().description.find("offset 4"), std::string::npos)
        << damaged.error().description;
}

// One diary entry: text length, year (since 1900, or since 2000 below 80), month 0-11, day
// 0-30, hour, minute, alarm (minutes before + 1, 0 none), text.
Bytes Entry(unsigned y, unsigned m, unsigned d, unsigned h, unsigned mi, unsigned alarm,
            const Bytes& text) {
    Bytes b;
    b += char(text.size());
    for (unsigned v : {y, m, d, h, mi, alarm}) b += char(v);
    return b + text;
}

const Bytes kDiary = Entry(89, 1, 2, 9, 30, 16, "Dentist; bring card, \\ form") +
                     Entry(26, 11, 24, 18, 0, 0,
                           "Dinner \xA1"
                           "\x01") +
                     Bytes(1, '\0');

TEST(Diary, WritesOneEventPerEntryInRfc5545Form) {
    const auto ics = DiaryToICalendar(kDiary, "DIARY", 0);
    ASSERT_TRUE(ics) << ics.error().description;
    const std::string& s = *ics;
    EXPECT_EQ(s.rfind("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:", 0), 0u) << s;
    EXPECT_NE(s.find("DTSTART:19890203T093000\r\n"), std::string::npos) << s;
    EXPECT_NE(s.find("SUMMARY:Dentist\\; bring card\\, \\\\ form\r\n"), std::string::npos) << s;
    EXPECT_NE(s.find("TRIGGER:-PT15M\r\n"), std::string::npos);
    EXPECT_NE(s.find("DTSTART:20261225T180000\r\n"), std::string::npos);
    EXPECT_NE(s.find("SUMMARY:Dinner \xEF\xBD\xA1\\\\x01\r\n"), std::string::npos) << s;
    EXPECT_NE(s.find("DTSTAMP:19700101T000000Z\r\n"), std::string::npos);
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), std::count(s.begin(), s.end(), '\r'));
    EXPECT_EQ(s.substr(s.size() - 15), "END:VCALENDAR\r\n");
    // Only the first entry has an alarm.
    EXPECT_EQ(s.find("BEGIN:VALARM"), s.rfind("BEGIN:VALARM"));
}

TEST(Diary, ReadsTheYearWithoutItsCenturyAndAByteBeyondTheDocumentedRange) {
    // Documented: 0-99, the century not stored. Not confirmed: a byte past 99, read from 1900.
    const struct {
        unsigned byte;
        const char* start;
    } years[] = {{79, "DTSTART:20790101T"},
                 {80, "DTSTART:19800101T"},
                 {99, "DTSTART:19990101T"},
                 {126, "DTSTART:20260101T"}};
    for (const auto& y : years) {
        const auto ics = DiaryToICalendar(Entry(y.byte, 0, 0, 8, 0, 0, "x"), "D", 0);
        ASSERT_TRUE(ics) << y.byte;
        EXPECT_NE(ics->find(y.start), std::string::npos) << y.byte;
    }
}

TEST(Diary, FoldsLongLinesAtSeventyFiveOctets) {
    const auto ics = DiaryToICalendar(Entry(90, 0, 0, 0, 0, 1, Bytes(64, 'x')), "D", 0);
    ASSERT_TRUE(ics);
    std::size_t start = 0;
    while (start < ics->size()) {
        const std::size_t end = ics->find("\r\n", start);
        EXPECT_LE(end - start, 75u);
        start = end + 2;
    }
    EXPECT_NE(ics->find("\r\n x"), std::string::npos);
}

TEST(Diary, RefusesWhatIsNoCmXpDiary) {
    for (const Bytes& bad : {Entry(89, 12, 0, 0, 0, 0, "month 13"), Entry(89, 0, 0, 24, 0, 0, "x"),
                             Bytes("\x40\x59\x00\x00\x00\x00\x00short", 12)}) {
        const auto ics = DiaryToICalendar(bad, "D", 0);
        ASSERT_FALSE(ics);
        EXPECT_NE(ics.error().description.find("LZ diary"), std::string::npos);
        EXPECT_NE(ics.error().description.find("offset 0"), std::string::npos);
    }
}

// Parses the diary's iCalendar with a real iCalendar library (python3-icalendar).
TEST(Diary, ARealICalendarLibraryReadsIt) {
    const char* python = "/usr/bin/python3";
    if (std::system("/usr/bin/python3 -c 'import icalendar' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "python3-icalendar is not installed (scripts/install-deps test)";
    test::TempDir dir;
    const auto ics = DiaryToICalendar(kDiary, "DIARY", 1766100000);
    ASSERT_TRUE(ics);
    test::WriteFile(dir.file("d.ics"), *ics);
    const std::string script =
        "import sys, icalendar\n"
        "cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
        "for e in cal.walk('VEVENT'):\n"
        "    a = [str(x.get('TRIGGER').dt) for x in e.walk('VALARM')]\n"
        "    print(e.get('DTSTART').dt.isoformat(), '|', str(e.get('SUMMARY')), '|', a)\n";
    test::WriteFile(dir.file("check.py"), script);
    FILE* p = popen(("PYTHONIOENCODING=utf-8 " + std::string(python) + " " + dir.file("check.py") +
                     " " + dir.file("d.ics") + " 2>&1")
                        .c_str(),
                    "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    const int status = pclose(p);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    EXPECT_EQ(out,
              "1989-02-03T09:30:00 | Dentist; bring card, \\ form | ['-1 day, 23:45:00']\n"
              "2026-12-25T18:00:00 | Dinner \xEF\xBD\xA1\\x01 | []\n");
}

Bytes Procedure(const Bytes& code, const Bytes& source) {
    return Block(code) + Block(source);
}

TEST(Procedure, GivesTheSourceWhereItIsCarried) {
    const auto t = ProcedureToText(Procedure("qq", Bytes("HELLO:\0PRINT \"\xB1\"\0", 16)), "HELLO");
    ASSERT_TRUE(t) << t.error().description;
    EXPECT_TRUE(t->isSource);
    EXPECT_EQ(t->text, "HELLO:\r\nPRINT \"\xEF\xBD\xB1\"\r\n");
}

TEST(Procedure, SummarisesObjectCodeWithoutSource) {
    // Variables 0x0010, Q code 0x0003, two parameters (types last first: string, integer), a
    // global table of one float A and one integer array B%.
    const Bytes code = Bytes("\x00\x10\x00\x03\x02\x02\x00\x00\x0B", 9) +
                       Bytes(
                           "\x01"
                           "A\x01\x00\x05",
                           5) +
                       Bytes(
                           "\x02"
                           "B%\x03\x00\x07",
                           6) +
                       "xyz";
    const auto t = ProcedureToText(Procedure(code, ""), "CALC");
    ASSERT_TRUE(t) << t.error().description;
    EXPECT_FALSE(t->isSource);
    EXPECT_EQ(t->text,
              "Procedure: CALC\r\n"
              "Object code: 23 bytes\r\n"
              "Source: not carried\r\n"
              "Parameters: integer, string\r\n"
              "Globals: A (floating point), B% (integer array)\r\n");
    const auto odd = ProcedureToText(Procedure(Bytes("\x00\x01\x00\x00\x09", 5), ""), "ODD");
    ASSERT_TRUE(odd);
    EXPECT_NE(odd->text.find("could not be read"), std::string::npos);
    EXPECT_FALSE(ProcedureToText(Bytes("\x00\x09\x00", 3), "BAD"));
}

TEST(CommsSetup, NamesEachByteByItsOffset) {
    EXPECT_EQ(CommsSetupToText(Bytes("\x05\x00"
                                     "A",
                                     3)),
              "# Comms-link setup; the meaning of each byte is not confirmed, values as stored\r\n"
              "length = 3\r\n"
              "byte_00 = 5\r\n"
              "byte_01 = 0\r\n"
              "byte_02 = 65 'A'\r\n");
}

TEST(ReadableCopy, ChoosesTheFormByTheFile) {
    const struct {
        const char* name;
        Bytes content;
        const char* extension;
        const char* starts;
    } cases[] = {
        {"Main.odb", "Smith\tJo; Ann\t\xA1\r\n", ".csv", "Smith;\"Jo; Ann\";\xEF\xBD\xA1\r\n"},
        {"Notes.ob7", MakeOrgContainer(7, Notepad(0, Bytes(1, '\0'), "N:\0x")), ".txt", "N:\r\n"},
        {"Diary.ob2", MakeOrgContainer(2, kDiary), ".ics", "BEGIN:VCALENDAR"},
        {"Prog.ob3", MakeOrgContainer(3, Procedure("", Bytes("P:\0", 3))), ".opl", "P:\r\n"},
        {"Calc.ob3", MakeOrgContainer(3, Procedure("abcde", "")), ".txt", "Procedure: CALC"},
        {"Link.ob4", MakeOrgContainer(4, "\x01"), ".txt", "# Comms-link"},
    };
    for (const auto& c : cases) {
        const auto copy = MakeReadableCopy(c.name, c.content, 0);
        ASSERT_TRUE(copy) << c.name << ": " << copy.error().description;
        EXPECT_EQ(copy->extension, c.extension) << c.name;
        EXPECT_EQ(copy->content.rfind(c.starts, 0), 0u) << c.name << ": " << copy->content;
    }
}

TEST(ReadableCopy, SaysWhyAFileHasNone) {
    const struct {
        const char* name;
        Bytes content;
        const char* says;
    } cases[] = {
        {"Sheet.ob5", MakeOrgContainer(5, "s"), "spreadsheet"},
        {"Pager.ob6", MakeOrgContainer(6, "p"), "pager"},
        {"Sales.csv", "a,b\r\n", "already CSV"},
        {"Prog.opl", "P:\r\n", "already an OPL source"},
        {"Bad.ob3", "ORG\x00", "ORG container"},
        {"Lz.ob2", MakeOrgContainer(2, "\x05\xFF\xFF"), "LZ diary"},
        {"Locked.ob7", MakeOrgContainer(7, Notepad(0, "\x09" + Bytes(9, 'k'), "S:x")),
         "protected notepad"},
        {"Picture.bmp", "BM", "not a file the Organiser sends"},
    };
    for (const auto& c : cases) {
        const auto copy = MakeReadableCopy(c.name, c.content, 0);
        ASSERT_FALSE(copy) << c.name;
        EXPECT_NE(copy.error().description.find(c.says), std::string::npos)
            << c.name << ": " << copy.error().description;
        EXPECT_EQ(copy.error().description.rfind(c.name, 0), 0u) << copy.error().description;
    }
}

TEST(ReadableCopy, IsWrittenBesideTheFileReplacingAnOlderCopy) {
    test::TempDir dir;
    test::WriteFile(dir.file("Shop.ob7"), MakeOrgContainer(7, Notepad(0, Bytes(1, '\0'), "SHOP:")));
    test::WriteFile(dir.file("Shop.ob7.txt"), "an older copy");
    auto written = WriteReadableCopyBeside(dir.file("Shop.ob7"), 0);
    ASSERT_TRUE(written) << written.error().description;
    ASSERT_TRUE(*written);
    EXPECT_EQ(**written, dir.file("Shop.ob7.txt"));
    EXPECT_EQ(test::ReadFile(dir.file("Shop.ob7.txt")), "SHOP:\r\n");

    test::WriteFile(dir.file("Sales.WKS"), "sheet");
    written = WriteReadableCopyBeside(dir.file("Sales.WKS"), 0);
    ASSERT_TRUE(written);
    EXPECT_FALSE(*written);  // no readable form: nothing written, nothing to warn of

    test::WriteFile(dir.file("Lock.ob7"),
                    MakeOrgContainer(7, Notepad(0, "\x09" + Bytes(9, 'k'), "S:x")));
    written = WriteReadableCopyBeside(dir.file("Lock.ob7"), 0);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, kReadableCopyRefused);
    EXPECT_FALSE(WriteReadableCopyBeside(dir.file("Missing.ob7"), 0));
}

}  // namespace
}  // namespace kestrel
