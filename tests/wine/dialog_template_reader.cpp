/*
 * Decodes the bytes of an extended dialog template into plain structs. One cursor runs through the
 * bytes from front to back, and every read moves it, so the calls must stand in exactly the order
 * of the fields in the template. The header comes first and gives the number of controls, which
 * are then read with the same cursor.
 */
#include "dialog_template_reader.h"

#include <windows.h>

namespace {

class Reader {
public:
    // Only a reference is kept, so the bytes must outlive the reader.
    explicit Reader(const Bytes& bytes) : bytes_(bytes) {}

    unsigned Byte() { return bytes_.at(at_++); }
    unsigned Word() {
        const unsigned value = Uint16At(bytes_, at_);
        at_ += 2;
        return value;
    }
    // Positions are signed: the word 0xFFFF reads as -1.
    int Short() { return static_cast<int16_t>(Word()); }
    uint32_t DWord() {
        const uint32_t value = Uint32At(bytes_, at_);
        at_ += 4;
        return value;
    }
    std::wstring String() {
        std::wstring text;
        // The zero word that ends the string is consumed too, so an empty string takes 2 bytes.
        while (const unsigned unit = Word()) {
            text.push_back(static_cast<wchar_t>(unit));
        }
        return text;
    }
    NameOrOrdinal NameOrOrdinalField() {
        // Looks without moving, because a word other than the marker is already the string's first
        // unit.
        if (Uint16At(bytes_, at_) == 0xFFFF) {
            at_ += 2;
            return NameOrOrdinal::Ordinal(Word());
        }
        return NameOrOrdinal::Text(String());
    }
    // Every item starts on a 4-byte boundary of the template.
    void AlignToDword() { at_ = (at_ + 3) & ~size_t{3}; }
    size_t Offset() const { return at_; }

private:
    const Bytes& bytes_;
    size_t at_ = 0;
};

DialogControl ReadControl(Reader& reader) {
    DialogControl control;
    // Aligned before the item, not after it, so that no padding is counted after the last control.
    reader.AlignToDword();
    control.helpId = reader.DWord();
    control.exStyle = reader.DWord();
    control.style = reader.DWord();
    control.x = reader.Short();
    control.y = reader.Short();
    control.cx = reader.Short();
    control.cy = reader.Short();
    control.id = reader.DWord();
    control.windowClass = reader.NameOrOrdinalField();
    control.title = reader.NameOrOrdinalField();
    control.creationDataSize = reader.Word();
    // The data is not kept, but must be passed over to reach the next control.
    for (unsigned i = 0; i < control.creationDataSize; ++i) {
        reader.Byte();
    }
    return control;
}

}  // namespace

void PrintTo(const NameOrOrdinal& value, std::ostream* out) {
    if (value.isOrdinal) {
        *out << "ordinal " << value.ordinal;
    } else {
        *out << "\"" << Utf8(value.text) << "\"";
    }
}

DialogTemplate ReadDialogTemplate(const Bytes& bytes) {
    Reader reader(bytes);
    DialogTemplate dialog;
    dialog.dlgVer = reader.Word();
    dialog.signature = reader.Word();
    dialog.helpId = reader.DWord();
    dialog.exStyle = reader.DWord();
    dialog.style = reader.DWord();
    dialog.itemCount = reader.Word();
    dialog.x = reader.Short();
    dialog.y = reader.Short();
    dialog.cx = reader.Short();
    dialog.cy = reader.Short();
    dialog.menu = reader.NameOrOrdinalField();
    dialog.windowClass = reader.NameOrOrdinalField();
    dialog.title = reader.String();
    // Without this style the template holds no font fields, and reading them would swallow the
    // first controls.
    if (dialog.style & DS_SETFONT) {
        dialog.pointSize = reader.Word();
        dialog.weight = reader.Word();
        dialog.italic = reader.Byte();
        dialog.charSet = reader.Byte();
        dialog.typeface = reader.String();
    }
    for (unsigned i = 0; i < dialog.itemCount; ++i) {
        dialog.controls.push_back(ReadControl(reader));
    }
    dialog.end = reader.Offset();
    return dialog;
}
