/*
 * dump.cpp --
 *
 *	Prints an image as a header, its literals, its instructions, its
 *	exception ranges and its aux data, then each image nested in it: the
 *	procedure bodies (with their arguments and locals) and bytecode
 *	literals. Instructions are walked by the operand types of Tcl's
 *	instruction table, and each operand is resolved where it can be: a
 *	literal index shows the value, a local slot the local's name, a jump
 *	its target.
 */
#include "dump.h"

#include "common/format.h"
#include "common/instructions.h"
#include "diagnostics.h"
#include "loader/loader.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <sstream>

// Turns each compiled file into a listing, or into one error line on stderr. DumpFiles shares a
// single interpreter among the paths, and DumpFile takes each through fixed steps: read the bytes,
// cut out the image text, parse it into records, let the loader check the same text, and only then
// print. The listing is built in memory first, so a file that fails a step prints nothing on
// stdout. Inside Dumper the walk over the instructions must come before the nested images, because
// it collects the procedure names that their titles use.
extern "C" int Mervane_Init(Tcl_Interp *interp);

namespace dremlin::tool {

namespace {

namespace fmt = dremlin::format;

using mervane::AuxRecord;
using mervane::ImageRecord;
using mervane::LocalRecord;
using mervane::ObjectRecord;
using mervane::ProcRecord;
using mervane::RangeRecord;

/* Longer strings are shown cut, so that a listing stays readable. */
constexpr size_t kShownBytes = 60;

/* A string as a Tcl quoted word, control characters escaped, cut after
 * kShownBytes bytes (at a character boundary) with "..." added. */
std::string Quote(const std::string &text)
{
    std::string shown = "\"";
    // A cut that falls inside a UTF-8 character moves back to its first byte. With a three-byte
    // character at bytes 59 to 61, text[60] is a continuation byte, so end becomes 59 and the
    // character is left out whole. Reading text[end] is within bounds, since a cut happens only
    // when the text is longer than end.
    size_t end = text.size();
    bool cut = end > kShownBytes;
    if (cut) {
	end = kShownBytes;
	while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
	    end--;
	}
    }
    for (size_t i = 0; i < end; i++) {
	// Unsigned, because a UTF-8 byte held in a signed char would be negative, pass the test for
	// control characters below and be printed as an escape.
	unsigned char c = static_cast<unsigned char>(text[i]);
	switch (c) {
	case '\n': shown += "\\n"; break;
	case '\t': shown += "\\t"; break;
	case '\r': shown += "\\r"; break;
	case '\\': shown += "\\\\"; break;
	case '"': shown += "\\\""; break;
	// Tcl would substitute a dollar sign or an open bracket inside a quoted word, so both get a
	// backslash.
	case '$': shown += "\\$"; break;
	case '[': shown += "\\["; break;
	default:
	    if (c < 0x20 || c == 0x7F) {
		char escape[8];
		std::snprintf(escape, sizeof(escape), "\\x%02X", c);
		shown += escape;
	    } else {
		shown += static_cast<char>(c);
	    }
	}
    }
    // The dots stand outside the closing quote, which tells a cut string from one that ends in
    // dots itself.
    return shown + (cut ? "\"..." : "\"");
}

/* Where a procedure is defined: the name and argument list pushed just
 * before its body in the bcproc call. */
struct ProcName {
    // Both texts are kept raw: nested() quotes the name, but puts the arguments between braces as
    // they are, without cutting them.
    std::string name;
    std::string args;
};

class Dumper {
public:
    explicit Dumper(std::ostream &out) : out_(out) {}

    // proc is the record of the procedure whose body this image is, or null for the top level and
    // for bytecode literals, which then show their local slots without names.
    void dumpImage(const ImageRecord &image, const std::string &title,
	    const ProcRecord *proc)
    {
	out_ << "\n" << title << "\n";
	header(image);
	if (proc != nullptr) {
	    locals(*proc);
	}
	// The keys are literal indexes of this image alone, so each call starts with an empty map;
	// instructions() fills it and nested() reads it.
	std::map<int, ProcName> procNames;
	literals(image);
	instructions(image, proc, procNames);
	ranges(image);
	auxData(image, proc);
	nested(image, title, procNames);
    }

private:
    /* "1 literal", "2 literals". */
    static std::string Count(size_t count, const std::string &one, const char *many = nullptr)
    {
	return std::to_string(count) + " "
		+ (count == 1 ? one : many != nullptr ? std::string(many) : one + "s");
    }

    void header(const ImageRecord &image)
    {
	out_ << "  " << Count(image.numCommands, "command") << ", "
	     << Count(image.numCodeBytes, "code byte") << ", "
	     << Count(image.literals.size(), "literal") << ", "
	     << Count(image.ranges.size(), "exception range") << ", "
	     << Count(image.auxData.size(), "aux data item") << "; stack depth "
	     << image.maxStackDepth << ", exception depth " << image.maxExceptDepth << "\n";
    }

    void locals(const ProcRecord &proc)
    {
	out_ << "  Arguments " << proc.numArgs << ", compiled locals "
	     << proc.numCompiledLocals << ":\n";
	for (const LocalRecord &local : proc.locals) {
	    out_ << "    %v" << local.frameIndex << " "
		 << (local.name.empty() ? std::string("(temporary)") : Quote(local.name));
	    if (local.frameIndex < proc.numArgs) {
		out_ << " argument";
	    }
	    if (local.defaultValue) {
		out_ << ", default " << Quote(local.defaultValue->text);
	    }
	    char flags[16];
	    std::snprintf(flags, sizeof(flags), "0x%x", local.flags);
	    out_ << ", flags " << flags << "\n";
	}
    }

    static std::string Describe(const ObjectRecord &literal)
    {
	switch (literal.letter) {
	case fmt::kIntLetter: return "int " + literal.text;
	case fmt::kDoubleLetter: return "double " + literal.text;
	case fmt::kBooleanLetter: return "boolean " + literal.text;
	case fmt::kListLetter: return "list " + Quote(literal.text);
	case fmt::kByteCodeLetter: return "bytecode (its image follows)";
	case fmt::kProcBodyLetter: return "procedure body (its image follows)";
	default: return Quote(literal.text);
	}
    }

    void literals(const ImageRecord &image)
    {
	out_ << "  Literals:\n";
	for (size_t i = 0; i < image.literals.size(); i++) {
	    out_ << "    " << i << ": " << Describe(image.literals[i]) << "\n";
	}
    }

    static std::string LocalName(const ProcRecord *proc, int slot)
    {
	if (proc != nullptr) {
	    for (const LocalRecord &local : proc->locals) {
		if (local.frameIndex == slot) {
		    return local.name.empty() ? "(temporary)" : Quote(local.name);
		}
	    }
	}
	return "";
    }

    static std::string IndexText(int value)
    {
	if (value >= -1) {
	    return std::to_string(value);
	}
	return value == -2 ? "end" : "end-" + std::to_string(-2 - value);
    }

    /* The text of one operand and what it stands for. */
    std::string operand(const ImageRecord &image, const ProcRecord *proc, int pc,
	    InstOperandType type, int value, std::string &note)
    {
	switch (type) {
	case OPERAND_LIT1:
	case OPERAND_LIT4:
	    if (value >= 0 && static_cast<size_t>(value) < image.literals.size()) {
		note = Describe(image.literals[value]);
	    }
	    return std::to_string(value);
	case OPERAND_LVT1:
	case OPERAND_LVT4:
	    note = LocalName(proc, value);
	    return "%v" + std::to_string(value);
	case OPERAND_OFFSET1:
	case OPERAND_OFFSET4:
	    note = "pc " + std::to_string(pc + value);
	    return (value >= 0 ? "+" : "") + std::to_string(value);
	case OPERAND_AUX4:
	    if (value >= 0 && static_cast<size_t>(value) < image.auxData.size()) {
		note = AuxUse(image.auxData[value], pc);
	    }
	    return "aux " + std::to_string(value);
	case OPERAND_IDX4:
	    return IndexText(value);
	default:
	    return std::to_string(value);
	}
    }

    /* How an instruction uses an aux item: a jump table's resolved
     * targets; the kind of the others. */
    static std::string AuxUse(const AuxRecord &aux, int pc)
    {
	if (aux.letter != fmt::kJumptableLetter) {
	    return AuxKind(aux.letter);
	}
	std::string targets;
	for (const auto &entry : aux.entries) {
	    targets += (targets.empty() ? "" : ", ") + Quote(entry.first) + " -> pc "
		    + std::to_string(pc + entry.second);
	}
	return targets;
    }

    static std::string AuxKind(char letter)
    {
	switch (letter) {
	case fmt::kForeachLetter: return "foreach info";
	case fmt::kNewForeachLetter: return "foreach info";
	case fmt::kJumptableLetter: return "jump table";
	default: return "dict update info";
	}
    }

    /* Remembers the literals pushed, so that the name and argument list of
     * each bcproc call's body are known. */
    void notePush(const ImageRecord &image, int literal, std::vector<int> &pushed,
	    std::map<int, ProcName> &procNames)
    {
	if (literal >= 0 && static_cast<size_t>(literal) < image.literals.size()
		&& image.literals[literal].letter == fmt::kProcBodyLetter && pushed.size() >= 2) {
	    procNames[literal] = {image.literals[pushed[pushed.size() - 2]].text,
		    image.literals[pushed.back()].text};
	}
	pushed.push_back(literal);
    }

    void commandMarks(const ImageRecord &image, int pc)
    {
	for (size_t i = 0; i < image.commands.size(); i++) {
	    const mervane::CommandRecord &command = image.commands[i];
	    if (command.codeOffset == pc) {
		out_ << "      # command " << i + 1 << ", pc " << pc << "-"
		     << pc + command.numCodeBytes - 1;
		if (!image.commandLines.empty()) {
		    out_ << ", line " << image.commandLines[i];
		}
		out_ << "\n";
	    }
	}
    }

    void instructions(const ImageRecord &image, const ProcRecord *proc,
	    std::map<int, ProcName> &procNames)
    {
	out_ << "  Instructions:\n";
	auto code = reinterpret_cast<const unsigned char *>(image.code.data());
	int length = static_cast<int>(image.code.size());
	std::vector<int> pushed;
	for (int pc = 0; pc < length;) {
	    commandMarks(image, pc);
	    const InstructionDesc *desc = InstructionFor(code[pc]);
	    if (desc == nullptr || desc->numBytes <= 0 || pc + desc->numBytes > length) {
		char text[64];
		std::snprintf(text, sizeof(text), "    %5d  (not an instruction: byte 0x%02X)\n",
			pc, code[pc]);
		out_ << text;
		return;
	    }
	    std::string operands, notes;
	    const unsigned char *p = code + pc + 1;
	    for (int i = 0; i < desc->numOperands; i++) {
		InstOperandType type = desc->opTypes[i];
		int value = ReadOperand(p, type);
		std::string note;
		operands += " " + operand(image, proc, pc, type, value, note);
		if (!note.empty()) {
		    notes += (notes.empty() ? "" : "; ") + note;
		}
		if (type == OPERAND_LIT1 || type == OPERAND_LIT4) {
		    notePush(image, value, pushed, procNames);
		}
		p += OperandWidth(type);
	    }
	    char head[64];
	    std::snprintf(head, sizeof(head), "    %5d  ", pc);
	    std::string line = head + std::string(desc->name) + operands;
	    if (!notes.empty()) {
		line.resize(std::max<size_t>(line.size() + 1, 40), ' ');
		line += "# " + notes;
	    }
	    out_ << line << "\n";
	    pc += desc->numBytes;
	}
    }

    void ranges(const ImageRecord &image)
    {
	if (image.ranges.empty()) {
	    return;
	}
	out_ << "  Exception ranges:\n";
	for (size_t i = 0; i < image.ranges.size(); i++) {
	    const RangeRecord &range = image.ranges[i];
	    bool loop = range.type == LOOP_EXCEPTION_RANGE;
	    out_ << "    " << i << ": " << (loop ? "loop" : "catch") << ", level "
		 << range.nestingLevel << ", pc " << range.codeOffset << "-"
		 << range.codeOffset + range.numCodeBytes - 1;
	    if (loop) {
		out_ << ", break pc " << range.breakOffset << ", continue pc "
		     << range.continueOffset;
	    } else {
		out_ << ", catch pc " << range.catchOffset;
	    }
	    out_ << "\n";
	}
    }

    std::string Slot(const ProcRecord *proc, int slot)
    {
	std::string name = LocalName(proc, slot);
	return "%v" + std::to_string(slot) + (name.empty() ? "" : " " + name);
    }

    void auxData(const ImageRecord &image, const ProcRecord *proc)
    {
	if (image.auxData.empty()) {
	    return;
	}
	out_ << "  Aux data:\n";
	for (size_t i = 0; i < image.auxData.size(); i++) {
	    const AuxRecord &aux = image.auxData[i];
	    out_ << "    " << i << ": ";
	    switch (aux.letter) {
	    case fmt::kForeachLetter:
	    case fmt::kNewForeachLetter:
		out_ << (aux.letter == fmt::kNewForeachLetter ? "foreach" : "foreach (old form)") << ", "
		     << Count(aux.numLists, "list") << ", first value temp " << aux.firstValueTemp
		     << ", loop counter " << aux.loopCtTemp;
		for (size_t l = 0; l < aux.varLists.size(); l++) {
		    out_ << "; list " << l << ":";
		    for (int slot : aux.varLists[l]) {
			out_ << " " << Slot(proc, slot);
		    }
		}
		break;
	    case fmt::kJumptableLetter:
		out_ << "jump table, " << Count(aux.entries.size(), "entry", "entries");
		for (const auto &entry : aux.entries) {
		    out_ << "; " << Quote(entry.first) << " -> "
			 << (entry.second >= 0 ? "+" : "") << entry.second;
		}
		break;
	    default:
		out_ << "dict update, " << Count(aux.varIndices.size(), "variable") << ":";
		for (int slot : aux.varIndices) {
		    out_ << " " << Slot(proc, slot);
		}
	    }
	    out_ << "\n";
	}
    }

    void nested(const ImageRecord &image, const std::string &title,
	    const std::map<int, ProcName> &procNames)
    {
	for (size_t i = 0; i < image.literals.size(); i++) {
	    const ObjectRecord &literal = image.literals[i];
	    std::string where = "literal " + std::to_string(i) + " of " + title;
	    if (literal.letter == fmt::kProcBodyLetter && literal.proc) {
		auto known = procNames.find(static_cast<int>(i));
		std::string name = known == procNames.end()
			? "Procedure body"
			: "Procedure " + Quote(known->second.name) + " {"
				+ known->second.args + "}";
		dumpImage(*literal.proc->body, name + ", " + where, literal.proc.get());
	    } else if (literal.letter == fmt::kByteCodeLetter && literal.image) {
		dumpImage(*literal.image, "Bytecode " + where, nullptr);
	    }
	}
    }

    std::ostream &out_;
};

/* The loader's message for a file that it would refuse to run: one for
 * another Tcl version (its instructions are that version's), or one that
 * does not build or verify. Empty when the file is sound. The image is
 * read again exactly as the loader reads it. */
std::string LoaderCheck(Tcl_Interp *interp, const std::string &imageText)
{
    Tcl_Obj *script = nullptr;
    if (mervane::LoadImageText(interp, imageText.data(), imageText.size(),
	    &script) != TCL_OK) {
	return Tcl_GetStringResult(interp);
    }
    // Only the success of the load matters here, so the script object is released without being
    // run.
    Tcl_DecrRefCount(script);
    return "";
}

/* The whole file as bytes; false with the reason in error. */
bool ReadWholeFile(const std::string &path, std::string &text, std::string &error)
{
    struct stat info;
    // Checked before opening, since fopen would block on a named pipe without a writer. If stat
    // itself fails, fopen below is left to report the reason.
    if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
	error = "not a regular file";
	return false;
    }
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
	error = "couldn't read file \"" + path + "\": " + SystemErrorText(errno);
	return false;
    }
    char buffer[65536];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
	text.append(buffer, count);
    }
    // fread returns 0 both at the end of the file and on an error, and only ferror tells them
    // apart. errno is saved before fclose, which may change it.
    bool failed = std::ferror(file) != 0;
    int code = errno;
    std::fclose(file);
    if (failed) {
	error = "couldn't read file \"" + path + "\": " + SystemErrorText(code);
    }
    return !failed;
}

/* The image text of a file cut short before its closing line: from the
 * line feed after the "mervane::bceval {" line to the end, so that the
 * reader tells where the image breaks off. */
bool ImageTextToEnd(const std::string &text, std::string &imageText)
{
    const std::string opener = "mervane::bceval {\n";
    for (size_t at = text.find(opener); at != std::string::npos;
	    at = text.find(opener, at + 1)) {
	// The opener counts only at the start of a line. Testing for position 0 first keeps text[at -
	// 1] inside the string.
	if (at == 0 || text[at - 1] == '\n') {
	    // The - 1 keeps the opener's own line feed: the opener has 18 bytes, so a match at 100
	    // gives the text from 117 on.
	    imageText = text.substr(at + opener.size() - 1);
	    return true;
	}
    }
    return false;
}

/* Dumps one file; false with the message in error when it cannot. */
bool DumpFile(Tcl_Interp *interp, const std::string &path, std::string &error)
{
    std::string text, imageText;
    if (!ReadWholeFile(path, text, error)) {
	return false;
    }
    // The search for an image cut short runs only when no complete call was found.
    if (!mervane::ExtractImageText(text, imageText) && !ImageTextToEnd(text, imageText)) {
	error = "not a bytecode file: it has no mervane::bceval call";
	return false;
    }
    mervane::FileRecord file;
    mervane::ReadError readError;
    if (!mervane::ReadImageText(imageText.data(), imageText.size(), file, readError)) {
	// The reader reports into readError; this puts its message into the interpreter's result, from
	// which it is copied.
	mervane::SetReadError(interp, readError);
	error = Tcl_GetStringResult(interp);
	return false;
    }
    error = LoaderCheck(interp, imageText);
    if (!error.empty()) {
	return false;
    }
    std::ostringstream out;
    out << path << ": Zelvox ByteCode format " << file.formatVersion << ", loader "
	<< file.packageVersion << ", Tcl " << file.tclVersion << "\n";
    Dumper(out).dumpImage(file.image, "Top level", nullptr);
    std::fputs(out.str().c_str(), stdout);
    return true;
}

} // namespace

int DumpFiles(const std::vector<std::string> &files)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    int status = 0;
    if (Mervane_Init(interp) != TCL_OK) {
	std::fprintf(stderr, "dremlin: cannot set up the loader: %s\n",
		Tcl_GetStringResult(interp));
	Tcl_DeleteInterp(interp);
	return 1;
    }
    for (size_t i = 0; i < files.size(); i++) {
	std::string error;
	// Clears what the file before left in the shared interpreter.
	Tcl_ResetResult(interp);
	if (!DumpFile(interp, files[i], error)) {
	    // stdout may be buffered, so flushing it first keeps the error after the listings of
	    // earlier files when both streams go to one place.
	    std::fflush(stdout);
	    std::fprintf(stderr, "%s: %s\n", files[i].c_str(), OneLine(error).c_str());
	    // One failure decides the exit status, but the remaining files are still dumped.
	    status = 1;
	}
    }
    Tcl_DeleteInterp(interp);
    return status;
}

} // namespace dremlin::tool
