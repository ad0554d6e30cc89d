/*
 * Loads the device description XML into the in-memory model. LoadFromFile splits the file's bytes
 * into lines, and LoadFromStrings drops the comment lines, checks that there is one root element
 * and walks its device children. Each device then loads its request list and its command list, and
 * these go down through data blocks to chains of items and subitems. Every step either reports a
 * failure or writes the text it stopped at into the shared ParseErrorText, then returns false;
 * device types inserted before the failure stay in place. New records are held by unique_ptr until
 * they parse, so a failing one is freed, and the sorted lists keep the first of equal keys.
 */
#include "modbus/edd_file.h"

#include "framework/driver_error.h"
#include "framework/xml_data_item.h"
#include "platform/files.h"
#include "platform/text.h"

#include <exception>

using framework::TElementWalker;
using framework::TXMLDataItem;
using platform::SameText;
using platform::Trim;

namespace modbus {

// Overwritten at nearly every step, even on success, so after a load that works it holds the last
// text read; two loads at once would overwrite each other's text.
std::string ParseErrorText;
// Compared without regard to letter case in LoadFromStrings.
std::string EddRootName = "EDDV2_Ostrolinka";
TEDDDeviceFile* DeviceDescriptions = nullptr;

namespace {

// Items nested in items become subitems with subitems of their own, each counting its depth.
constexpr int kMaxItemNesting = 32;

// substr clamps the count, so a text shorter than 100 characters is returned whole.
std::string Copy100(std::string_view text) {
    return std::string(text.substr(0, 100));
}

// Stored names and FindDevice's lookup key are cut the same way, so two names that differ only
// after byte 255 become equal keys and the second device is dropped.
std::string CutName(std::string name) {
    if (name.size() > TEDDV2File::kMaxNameLength) name.resize(TEDDV2File::kMaxNameLength);
    return name;
}

void Report(const std::string& text) {
    framework::Report(framework::kErrReported, text);
}

// An element that does not parse fails the load, and the user is told which.
bool ParseOrReport(const std::string& text, TXMLDataItem& item) {
    if (item.Parse(text)) return true;
    Report("XML ERROR: " + Copy100(text));
    return false;
}

// A sorted list keeps the first of equal keys; a dropped item is still ours and is freed here.
template <class T> void InsertOrDrop(framework::TSortedArray& list, std::unique_ptr<T> item) {
    // Search returns true on an equal key; otherwise index is the position that keeps the list
    // sorted.
    int32_t index = 0;
    if (list.Search(list.KeyOf(item.get()), index)) return;
    list.AtInsert(index, item.release());
}

// The lines joined with CR LF, those whose first character past the blanks is ";" left out.
std::string JoinUncommentedLines(const std::vector<std::string>& lines) {
    std::string text;
    bool first = true;
    for (const std::string& line : lines) {
        if (Trim(line).starts_with(';')) continue;
        if (!first) text += "\r\n";
        text += line;
        first = false;
    }
    return text;
}

} // namespace

// Matching ignores letter case, so "Int16" and "INT16" both give btSmallInt; any other text gives
// btUnknown, which data blocks and commands treat as a failure.
uint8_t ParseDataType(const std::string& text) {
    const std::string t = platform::LowerCase(text);
    if (t == "byte" || t == "8u") return btByte;
    if (t == "shortint" || t == "8s" || t == "short") return btShortInt;
    if (t == "smallint" || t == "integer" || t == "16s" || t == "int16") return btSmallInt;
    if (t == "word" || t == "uinteger" || t == "16u" || t == "uint16") return btWord;
    if (t == "longint" || t == "32s") return btLongInt;
    if (t == "longword" || t == "32u") return btLongWord;
    if (t == "single") return btSingle;
    if (t == "32s_swap") return btLongIntSwap;
    if (t == "32u_swap") return btLongWordSwap;
    if (t == "single_swap") return btSingleSwap;
    return btUnknown;
}

// Never fails: unknown text gives pkEmpty.
uint8_t ParseProcType(const std::string& text) {
    const std::string t = platform::LowerCase(text);
    if (t == "bitstring" || t == "bitset") return pkBitString;
    if (t == "value") return pkValue;
    if (t == "alarmcode") return pkAlarmCode;
    return pkEmpty;
}

// --- data block items

TDataBlockItem::TDataBlockItem(const std::string& text, int nesting) {
    // Reset leaves TypeCode at btUnknown, which is how TDataBlock::LoadFromXml sees that the item
    // failed.
    if (!LoadFromXml(text, nesting)) Reset();
}

// Each link is moved out before the one holding it is destroyed, so every destruction meets an
// empty NextSubitem and the depth stays at one.
TDataBlockItem::~TDataBlockItem() {
    // A long chain is freed link by link, not by recursion.
    std::unique_ptr<TDataBlockItem> next = std::move(NextSubitem);
    while (next)
        next = std::move(next->NextSubitem);
}

void TDataBlockItem::Reset() {
    name.clear();
    TypeCode = btUnknown;
    ProcKind = pkEmpty;
    tsaddress = -1;
    expression.clear();
    std::unique_ptr<TDataBlockItem> chain = std::move(NextSubitem);
    while (chain)
        chain = std::move(chain->NextSubitem);
}

// At kMaxItemNesting the nested constructor fails and resets, and the refused item stays in its
// parent's chain as an empty item.
bool TDataBlockItem::LoadFromXml(const std::string& text, int nesting) {
    if (nesting >= kMaxItemNesting) return false;

    // New subitems are appended after any chain the item already has.
    TDataBlockItem* tail = this;
    while (tail->NextSubitem)
        tail = tail->NextSubitem.get();

    TElementWalker elements(text);
    std::string e;
    while (elements.Next(e)) {
        TXMLDataItem x;
        if (!x.Parse(e)) return false;
        const bool isItem = SameText(x.Name, "item");
        if (!isItem && !SameText(x.Name, "subitem")) continue;
        // Each item or subitem element overwrites these fields, so the last matching element wins.
        name = x.GetAttribute("name", "Unknown");
        TypeCode = ParseDataType(x.GetAttribute("type", "Unknown"));
        ProcKind = ParseProcType(x.GetAttribute("proc", "Empty"));
        tsaddress = x.GetIntAttribute("tsaddress", -1);
        expression = x.GetAttribute("expression", "");
        // Only item elements have their content read for subitems.
        if (!isItem) continue;
        TElementWalker subitems(Trim(x.Content));
        std::string s;
        while (subitems.Next(s)) {
            // The subitem text is read as an element by the new item, one level deeper.
            tail->NextSubitem = std::make_unique<TDataBlockItem>(s, nesting + 1);
            // A subitem read from an item element brings a chain of its own.
            while (tail->NextSubitem)
                tail = tail->NextSubitem.get();
        }
        // Text that the subitem walk could not read as an element fails the item.
        if (!subitems.Rest().empty()) {
            ParseErrorText = subitems.Rest();
            return false;
        }
    }
    if (!elements.Rest().empty()) {
        ParseErrorText = elements.Rest();
        return false;
    }
    return true;
}

// Items go in file order. When one has an unknown type the method returns, and the items before it
// stay until the caller frees the block.
bool TDataBlock::LoadFromXml(const std::string& text) {
    ParseErrorText = text;
    TElementWalker elements(text);
    std::string i;
    while (elements.Next(i)) {
        auto item = std::make_unique<TDataBlockItem>(i);
        if (item->TypeCode == btUnknown) {
            ParseErrorText = Trim(i);
            return false;
        }
        Insert(item.release());
    }
    // Text after the last item is passed over; the walk stopping before anything that may be an
    // element, or before text that is followed by one, fails.
    if (elements.StoppedShort()) {
        ParseErrorText = elements.Rest();
        return false;
    }
    return true;
}

// --- requests

bool ParseRequest(const std::string& text, TDeviceRequest& request) {
    // Example: <request name="r" address="0" size="2"/> gives function 3, class 0 and id -1, with
    // an empty NORMAL block.
    ParseErrorText = text;
    TXMLDataItem x;
    if (!x.Parse(text)) return false;
    if (!SameText(x.Name, "request")) {
        ParseErrorText = "Tag \"request\" expected: " + ParseErrorText;
        return false;
    }
    request.name = CutName(x.GetAttribute("name", ""));
    request.id = x.GetIntAttribute("id", -1);
    request.address = x.GetIntAttribute("address", -1);
    request.size = x.GetIntAttribute("size", -1);
    request.function = x.GetIntAttribute("function", 3);
    request.class_ = x.GetIntAttribute("class", 0);
    // Returns before the block is touched, so the record keeps its earlier data block.
    if (request.name.empty() || request.address < 0 || request.size <= 0) return false;

    TDataBlock& block = request.DataBlock;
    // Clears items from an earlier use of the same record.
    block.FreeAll();
    block.BlockType = "NORMAL";
    // A rejected request carries no partial items.
    const auto fail = [&block] {
        block.FreeAll();
        return false;
    };
    ParseErrorText = Trim(x.Content);
    TElementWalker children(x.Content);
    std::string b;
    while (children.Next(b)) {
        TXMLDataItem child;
        if (!child.Parse(b)) return fail();
        if (!SameText(child.Name, "datablock")) continue;
        // Several data blocks add to one; the last one's type wins.
        block.BlockType = platform::UpperCase(child.GetAttribute("type", "NORMAL"));
        if (!block.LoadFromXml(Trim(child.Content))) return fail();
    }
    // Unread text after the last child rejects the request and empties the block.
    if (!children.Rest().empty()) return fail();
    return true;
}

// Requests are kept in file order with duplicates allowed; those inserted before a failure stay.
bool TDeviceRequestList::LoadFromXml(const std::string& content) {
    TElementWalker elements(content);
    std::string r;
    while (elements.Next(r)) {
        ParseErrorText = r;
        auto request = std::make_unique<TDeviceRequest>();
        if (!ParseRequest(r, *request)) {
            // Shows whatever ParseRequest set last: the request, its tag message, its content or a
            // block's stopping point.
            Report("XML ERROR: " + Copy100(ParseErrorText));
            return false;
        }
        Insert(request.release());
    }
    if (!elements.Rest().empty()) {
        Report("XML END DATA ERROR: " + Copy100(elements.Rest()));
        return false;
    }
    return true;
}

// --- commands

bool TCommandActionItem::LoadFromXml(const std::string& text) {
    // Only a negative or missing address fails; an unknown type is stored as btUnknown.
    TXMLDataItem x;
    if (!x.Parse(text)) return false;
    name = x.GetAttribute("name", "");
    address = x.GetIntAttribute("address", -1);
    TypeCode = ParseDataType(x.GetAttribute("type", ""));
    function = x.GetIntAttribute("function", 0);
    // The cast keeps the low 16 bits, so size 70000 is stored as 4464.
    size = static_cast<uint16_t>(x.GetIntAttribute("size", 0));
    expression = x.GetAttribute("expression", "");
    std::string pause = x.GetAttribute("sleep", "");
    // "wait" is read only when "sleep" is missing or empty, and text that is not a number gives 0.
    if (pause.empty()) pause = x.GetAttribute("wait", "");
    sleep = static_cast<uint16_t>(platform::StrToIntDef(pause, 0));
    return address >= 0;
}

// Reports nothing itself; the caller reports using ParseErrorText, which holds the failing
// action's text.
bool TCommandActionList::LoadFromXml(const std::string& text) {
    TElementWalker elements(text);
    std::string a;
    while (elements.Next(a)) {
        ParseErrorText = a;
        auto action = std::make_unique<TCommandActionItem>();
        if (!action->LoadFromXml(a)) return false;
        Insert(action.release());
    }
    if (!elements.Rest().empty()) {
        ParseErrorText = elements.Rest();
        return false;
    }
    return true;
}

bool TDeviceCommand::LoadFromXml(const std::string& text) {
    ParseErrorText = text;
    TXMLDataItem x;
    // The element must be named command; any other tag fails.
    if (!x.Parse(text) || !SameText(x.Name, "command")) return false;
    name = x.GetAttribute("name", "");
    id = x.GetIntAttribute("id", 0);
    TypeCode = ParseDataType(x.GetAttribute("type", ""));
    tsaddress = x.GetIntAttribute("tsaddress", -1);
    // name, id and tsaddress are already set when the type check fails.
    if (TypeCode == btUnknown) return false;
    return Actions.LoadFromXml(Trim(x.Content));
}

// Explicit comparisons avoid the overflow that subtraction would give, e.g. INT32_MIN minus 1.
int32_t TDeviceCommandList::Compare(const void* key1, const void* key2) {
    const int32_t a = *static_cast<const int32_t*>(key1);
    const int32_t b = *static_cast<const int32_t*>(key2);
    return a < b ? -1 : (a > b ? 1 : 0);
}

bool TDeviceCommandList::LoadFromXml(const std::string& content) {
    ParseErrorText = Trim(content);
    TElementWalker elements(content);
    std::string k;
    while (elements.Next(k)) {
        auto command = std::make_unique<TDeviceCommand>();
        if (!command->LoadFromXml(k)) {
            ParseErrorText = k;
            return false;
        }
        // Two commands without a tsaddress both key on -1, and the second is dropped.
        InsertOrDrop(*this, std::move(command));
    }
    if (!elements.Rest().empty()) {
        ParseErrorText = elements.Rest();
        return false;
    }
    return true;
}

TDeviceCommand* TDeviceCommandList::FindByTsAddress(int32_t address) const {
    // A linear scan; since each tsaddress is held only once, the first match is the only one.
    for (int32_t i = 0; i < Count(); ++i)
        if (Commands(i)->tsaddress == address) return Commands(i);
    return nullptr;
}

// --- the file

int32_t TEDDV2File::Compare(const void* key1, const void* key2) {
    // Byte-wise, letter case significant.
    const int c = static_cast<const std::string*>(key1)->compare(*static_cast<const std::string*>(key2));
    // Normalises to -1, 0 or 1.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

TDeviceTypeRecord* TEDDV2File::FindDevice(const std::string& name) {
    const std::string key = CutName(name);
    int32_t index = 0;
    return Search(&key, index) ? Devices(index) : nullptr;
}

// A read that fails with no reason returns false silently, and exceptions such as bad_alloc also
// end in false without a report.
bool TEDDV2File::LoadFromFile(const std::string& path) {
    try {
        std::string bytes, why;
        if (!platform::ReadRegularFile(path, bytes, &why)) {
            if (!why.empty()) Report(why);
            return false;
        }
        // Lines end with CR LF, LF or CR alone; a break at the very end opens no further line.
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < bytes.size()) {
            std::size_t end = bytes.find_first_of("\r\n", start);
            if (end == std::string::npos) end = bytes.size();
            lines.push_back(bytes.substr(start, end - start));
            start = end;
            // Example: "a\r\nb\rc\n" gives "a", "b" and "c"; an empty file gives no lines and
            // LoadFromStrings fails.
            if (start < bytes.size()) start += bytes.compare(start, 2, "\r\n") == 0 ? 2 : 1;
        }
        return LoadFromStrings(lines);
    } catch (const std::exception&) {
        return false;
    }
}

bool TEDDV2File::LoadFromStrings(const std::vector<std::string>& lines) {
    // With all lines being comments, the joined text is empty and fails the root check as an XML
    // error.
    if (lines.empty()) return false;
    const std::string text = JoinUncommentedLines(lines);

    // The root alone, with the declaration and comments that XML lets stand around it.
    std::string_view document = text;
    framework::SkipXmlDeclaration(document);
    std::string rootText;
    framework::ExtractNextElement(document, rootText);
    framework::SkipComments(document);
    TXMLDataItem root;
    // Anything left after the root and its trailing comments, such as a second element, fails the
    // load.
    if (rootText.empty() || !document.empty() || !root.Parse(rootText)) {
        Report("XML ERROR: " + Copy100(text));
        return false;
    }
    if (platform::LowerCase(root.Name) != platform::LowerCase(EddRootName)) {
        Report("XML NAME ERROR: " + Copy100(text));
        return false;
    }

    TElementWalker children(root.Content);
    std::string c;
    // Children other than device are skipped; a device without a name is stored as "Unknown".
    while (children.Next(c)) {
        TXMLDataItem child;
        if (!ParseOrReport(c, child)) return false;
        if (!SameText(child.Name, "device")) continue;
        auto record = std::make_unique<TDeviceTypeRecord>();
        record->name = CutName(child.GetAttribute("name", "Unknown"));
        TElementWalker parts(child.Content);
        std::string d;
        while (parts.Next(d)) {
            TXMLDataItem part;
            if (!ParseOrReport(d, part)) return false;
            if (SameText(part.Name, "requestlist")) {
                // The request list reports its own failures; a command failure is reported here
                // with ParseErrorText uncut.
                if (!record->Requests.LoadFromXml(part.Content)) return false;
            } else if (SameText(part.Name, "commands")) {
                if (!record->Commands.LoadFromXml(part.Content)) {
                    Report("WRONG XML COMMANDS DATA!" + ParseErrorText);
                    return false;
                }
            }
        }
        // Text after the last child is passed over; the walk stopping before anything that may be an
        // element, or before text that is followed by one, fails: what stands behind would be lost.
        if (parts.StoppedShort()) {
            Report("XML DATA ERROR: " + Copy100(parts.Rest()));
            return false;
        }
        // A device type whose name is already present is dropped and freed, so the first one in
        // the file is kept.
        InsertOrDrop(*this, std::move(record));
    }
    if (!children.Rest().empty()) {
        Report("XML DATA ERROR: " + Copy100(children.Rest()));
        return false;
    }
    return true;
}

} // namespace modbus
