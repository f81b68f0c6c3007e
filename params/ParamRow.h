#pragma once
// One row of the parameter table (ParamTable.h) and the builders its rows are
// written with. Compile-time data: any thread may read it.
#include "framework/IParam.h"
#include "params/ParamShapes.h"

#include <cstddef>
#include <span>

namespace orl::params {

// A name kept inside its row, so that a derived name needs no storage elsewhere.
// A text longer than the capacity does not compile.
struct RowText {
    static constexpr std::size_t kCapacity = 40;
    char text[kCapacity] = {};

    constexpr RowText() = default;
    // Implicit, so that rows are written with plain literals.
    constexpr RowText(const char* s) { append(s); }
    constexpr RowText& append(const char* s)
    {
        std::size_t n = 0;
        while (text[n] != '\0')
            ++n;
        for (; *s != '\0'; ++s)
            text[n++] = *s;
        text[n] = '\0';
        return *this;
    }
    constexpr RowText& appendDigit(int digit)
    {
        const char s[2] = {static_cast<char>('0' + digit), '\0'};
        return append(s);
    }
    constexpr const char* c_str() const { return text; }
    constexpr bool empty() const { return text[0] == '\0'; }
};

enum class RowKind : unsigned char {
    Real,   // a continuous range on the row's shape
    Choice, // whole values 0 .. items - 1
    Gain,   // a level in dB
};

// Where a parameter stands in a patch document; rows of None are not saved.
enum class DocPart : unsigned char {
    None,
    Patch,     // the document's "params"
    PatchSync, // in "params", and filled with its default when a document lacks it
    Tone,      // each tone's "params"
    ToneSync,  // each tone's "params", filled with its default when missing
};

using Items = std::span<const char* const>;

struct ParamRow {
    int index = -1;
    RowKind kind = RowKind::Real;
    RowText title;
    RowText group;
    RowText key;
    double min = 0.0;
    double max = 0.0;
    double defaultValue = 0.0;
    double step = 0.0;
    const char* label = "";
    plugin::IParam::EParamUnit unit = plugin::IParam::kUnitCustom;
    ShapeId shape = ShapeId::Linear;
    Items items;
    int flags = 0;
    double init = 0.0; // curved rows: the default's normalized value, as the Init patch holds it
    DocPart part = DocPart::None;
    bool lowerTone = false; // a lower-tone row of a tone's "params": saved under the upper row's key

    constexpr int itemCount() const { return static_cast<int>(items.size()); }
};

// The normalized value the Init patch gives a row: the default's place on a
// straight range; a curved row states its own.
constexpr double initNormalized(const ParamRow& row)
{
    if (row.shape != ShapeId::Linear)
        return row.init;
    if (row.kind == RowKind::Choice)
        return row.defaultValue / (row.itemCount() - 1);
    return (row.defaultValue - row.min) / (row.max - row.min);
}

namespace table {

using plugin::IParam;
inline constexpr IParam::EParamUnit kDb = IParam::kUnitDB;
inline constexpr IParam::EParamUnit kHz = IParam::kUnitFrequency;
inline constexpr IParam::EParamUnit kCustom = IParam::kUnitCustom;
inline constexpr int kNoAutomation = IParam::kFlagCannotAutomate;

// Row builders; a curved row ends with its normalized Init value.
constexpr ParamRow real(int index, const char* title, const char* group, const char* key, double min, double max,
                        double def, double step, const char* label, IParam::EParamUnit unit,
                        ShapeId shape = ShapeId::Linear, double init = 0.0)
{
    ParamRow row;
    row.index = index;
    row.title = title;
    row.group = group;
    row.key = key;
    row.min = min;
    row.max = max;
    row.defaultValue = def;
    row.step = step;
    row.label = label;
    row.unit = unit;
    row.shape = shape;
    row.init = init;
    return row;
}

constexpr ParamRow choice(int index, const char* title, const char* group, const char* key, int def, Items items,
                          int flags = 0)
{
    ParamRow row;
    row.index = index;
    row.kind = RowKind::Choice;
    row.title = title;
    row.group = group;
    row.key = key;
    row.max = static_cast<double>(items.size() - 1);
    row.defaultValue = def;
    row.step = 1.0;
    row.items = items;
    row.flags = flags;
    return row;
}

// Step 0.5 dB, no group.
constexpr ParamRow gain(int index, const char* title, const char* key, double min, double max, double def)
{
    ParamRow row = real(index, title, "", key, min, max, def, 0.5, "dB", kDb);
    row.kind = RowKind::Gain;
    return row;
}

} // namespace table

} // namespace orl::params
