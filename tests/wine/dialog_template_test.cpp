/*
 * Loads the channel dialog's RT_DIALOG resource from the utility's executable, parses it with
 * ReadDialogTemplate and compares the result with values written out by hand. The fixture does the
 * loading and parsing anew before each test, so the test bodies only read its two members. Header,
 * font, controls and template end are checked field by field; two further tests look at the
 * letters themselves, which a plain comparison of texts could miss.
 */
#include <gtest/gtest.h>

#include "dialog_template_reader.h"

namespace {

constexpr unsigned ButtonAtom = 0x0080;
constexpr unsigned StaticAtom = 0x0082;
// The identifiers are written out as numbers, as the style words are: they
// are the dialog's interface to UI automation and accessibility tools, and a
// changed one must fail here, not move with resources/resource.h.
constexpr unsigned ChannelDialogId = 128;  // IDD_CHANNEL_DIALOG

class DialogTemplateTest : public ::testing::Test {
protected:
    // A fatal assertion here keeps the test body from running, so the tests may take a loaded
    // module and a non-empty resource for granted. The order matters: the module is checked before
    // it is searched, and the bytes before they are parsed. A template cut short makes
    // ReadDialogTemplate throw std::out_of_range.
    void SetUp() override {
        ASSERT_NE(ExecutableModule(), nullptr) << "cannot load " << QUOLBE_EXECUTABLE;
        bytes = ResourceData(ExecutableModule(), RT_DIALOG, ChannelDialogId);
        ASSERT_FALSE(bytes.empty()) << "no RT_DIALOG " << ChannelDialogId << " in language 1033";
        dialog = ReadDialogTemplate(bytes);
    }

    // Kept beside the parsed form because the check for trailing data needs the resource's full
    // size.
    Bytes bytes;
    DialogTemplate dialog;
};

TEST_F(DialogTemplateTest, HeaderIsTheExtendedTemplateOfTheChannelDialog) {
    EXPECT_EQ(dialog.dlgVer, 1u);
    EXPECT_EQ(dialog.signature, 0xFFFFu);
    EXPECT_EQ(dialog.helpId, 0u);
    EXPECT_EQ(dialog.exStyle, 0u);
    // WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT |
    // DS_FIXEDSYS | DS_CENTER, and nothing else: in particular not visible.
    EXPECT_EQ(dialog.style, 0x80C808C8u) << std::hex << "style 0x" << dialog.style;
    // The count the header declares; the controls actually read are counted separately in the
    // control table's test.
    EXPECT_EQ(dialog.itemCount, 8u);
    EXPECT_EQ(dialog.x, 0);
    EXPECT_EQ(dialog.y, 0);
    EXPECT_EQ(dialog.cx, 393);
    EXPECT_EQ(dialog.cy, 148);
    // An empty text is not the same as ordinal 0: the comparison includes isOrdinal, so a menu
    // given by number would fail.
    EXPECT_EQ(dialog.menu, NameOrOrdinal::Text(L""));
    EXPECT_EQ(dialog.windowClass, NameOrOrdinal::Text(L""));
    EXPECT_EQ(Utf8(dialog.title), "Tarvix Quolbe - Каналы Обновления 2.0");
}

// These fields are read only when the style has DS_SETFONT; without that bit they would keep their
// zero defaults and fail here.
TEST_F(DialogTemplateTest, FontIsEightPointMsShellDlg) {
    EXPECT_EQ(dialog.pointSize, 8u);
    EXPECT_EQ(dialog.weight, 400u);
    EXPECT_EQ(dialog.italic, 0u);
    EXPECT_EQ(dialog.charSet, 1u);  // DEFAULT_CHARSET
    EXPECT_EQ(Utf8(dialog.typeface), "MS Shell Dlg");
}

TEST_F(DialogTemplateTest, NothingFollowsTheLastControl) {
    EXPECT_EQ(dialog.end, bytes.size());
}

struct ExpectedControl {
    // Only labels the failure trace; it is not compared with anything.
    const char* name;
    uint32_t id;  // the number, not the header's name for it
    unsigned classAtom;
    uint32_t style;
    int x, y, cx, cy;
    NameOrOrdinal title;
};

// Rows follow the template's order, not the ids: the logo, id 130, stands seventh, between 1003
// and 1004. Controls are matched by position, so moving one in the template means moving its row.
const std::vector<ExpectedControl> ExpectedControls = {
    {"IDOK", 1, ButtonAtom, 0x50010001, 138, 120, 69, 18, NameOrOrdinal::Text(L"Обновить")},
    {"IDCANCEL", 2, ButtonAtom, 0x50010000, 209, 120, 69, 18, NameOrOrdinal::Text(L"Закрыть")},
    {"IDC_STATUS_TEXT", 1000, StaticAtom, 0x50020000, 47, 13, 322, 18,
     NameOrOrdinal::Text(L"Эта стока заполняется автоматически.")},
    {"IDC_RADIO_STABLE", 1001, ButtonAtom, 0x50002009, 47, 44, 340, 8,
     NameOrOrdinal::Text(L"СТАБИЛЬНЫЕ ВЕРСИИ: официальные релизы [ Ежеквартально ]")},
    {"IDC_RADIO_BETA", 1002, ButtonAtom, 0x50002009, 47, 59, 340, 8,
     NameOrOrdinal::Text(L"БЕТА: менее стабильные версии [ Ежемесячно ]")},
    {"IDC_RADIO_DEV", 1003, ButtonAtom, 0x50002009, 47, 73, 340, 8,
     NameOrOrdinal::Text(L"АЛЬФА: последние наработки и багфиксы [ Еженедельно, для любителей свеженького :Р ]")},
    {"IDC_LOGO", 130, StaticAtom, 0x5000000E, 7, 7, 35, 30, NameOrOrdinal::Ordinal(129)},  // IDB_LOGO
    {"IDC_NOTE_TEXT", 1004, StaticAtom, 0x50020000, 47, 89, 340, 26,
     NameOrOrdinal::Text(L"ПРИМЕЧАНИЕ: Если вы смените режим обновления со стабильного на более продвинутый, то Вы "
                         L"будете получать более новые версии, но не сможете пользоваться старыми (разве, что "
                         L"переустановив всё с нуля).")},
};

TEST_F(DialogTemplateTest, ControlsAreTheEightOfTheTableInTemplateOrder) {
    // Fatal, because the loop indexes both lists with the same i and a shorter template would be
    // read past its end.
    ASSERT_EQ(dialog.controls.size(), ExpectedControls.size());
    for (size_t i = 0; i < ExpectedControls.size(); ++i) {
        const ExpectedControl& expected = ExpectedControls[i];
        const DialogControl& control = dialog.controls[i];
        SCOPED_TRACE(::testing::Message() << "control " << i + 1 << ", " << expected.name);
        EXPECT_EQ(control.helpId, 0u);
        EXPECT_EQ(control.exStyle, 0u);
        EXPECT_EQ(control.style, expected.style) << std::hex << "style 0x" << control.style;
        EXPECT_EQ(control.x, expected.x);
        EXPECT_EQ(control.y, expected.y);
        EXPECT_EQ(control.cx, expected.cx);
        EXPECT_EQ(control.cy, expected.cy);
        EXPECT_EQ(control.id, expected.id);
        // The class must be stored as an ordinal; the same class spelled as a string would fail.
        EXPECT_EQ(control.windowClass, NameOrOrdinal::Ordinal(expected.classAtom));
        EXPECT_EQ(control.title, expected.title);
        EXPECT_EQ(control.creationDataSize, 0u);
    }
}

// The texts above are written in the same letters as the resource script, so
// a Latin look-alike (say P for Р) in both would pass them; this catches it.
TEST_F(DialogTemplateTest, ControlTextsHoldNoLatinLetter) {
    for (size_t i = 0; i < dialog.controls.size(); ++i) {
        const std::wstring& text = dialog.controls[i].title.text;
        for (size_t at = 0; at < text.size(); ++at) {
            const wchar_t unit = text[at];
            // Digits, spaces and punctuation pass, so "[ ... ]" and ":" are allowed. A control
            // titled by an ordinal has an empty text and is skipped by the inner loop.
            const bool latin = (unit >= L'A' && unit <= L'Z') || (unit >= L'a' && unit <= L'z');
            EXPECT_FALSE(latin) << "control " << i + 1 << " has the Latin letter '" << static_cast<char>(unit)
                                << "' at " << at << " in \"" << Utf8(text) << "\"";
        }
    }
}

// Expected values are numeric code units, so the result does not depend on how the compiler
// decodes the Cyrillic literals in this source.
TEST_F(DialogTemplateTest, TextsAreCyrillicUtf16) {
    struct Case {
        std::wstring text;
        size_t at;
        unsigned codeUnit;
    };
    // Guards the fixed indexes 0, 5 and 7 used below.
    ASSERT_EQ(dialog.controls.size(), 8u);
    const std::wstring& dev = dialog.controls[5].title.text;
    const Case cases[] = {
        {dialog.title, 16, 0x041A},                  // К of Каналы
        {dialog.controls[0].title.text, 0, 0x041E},  // О of Обновить
        {dev, dev.size() - 3, 0x0420},               // Р of ":Р ]", CYRILLIC CAPITAL LETTER ER
        {dialog.controls[7].title.text, 0, 0x041F},  // П of ПРИМЕЧАНИЕ
    };
    for (const Case& item : cases) {
        // Also covers a dev text shorter than three units: size() - 3 would wrap to a huge index,
        // which fails here before it is used.
        ASSERT_LT(item.at, item.text.size()) << "\"" << Utf8(item.text) << "\"";
        EXPECT_EQ(static_cast<unsigned>(item.text[item.at]), item.codeUnit)
            << "at " << item.at << " of \"" << Utf8(item.text) << "\"";
    }
}

}  // namespace
