/*
 * compile_fuzzer.cpp --
 *
 *	libFuzzer target of the compiler. Each input is a Tcl script, taken
 *	as it is or, when its first byte has the high bit set, generated from
 *	the remaining bytes by a small grammar of procs, loops, switches,
 *	dicts, catches and expressions, so that deep and proc-heavy scripts
 *	turn up as often as odd text does. A first byte from 0xC0 to 0xDF
 *	adds the forms whose loaded cost could grow out of proportion to
 *	the file: loops over many variables, switches of many arms, dict
 *	updates of many keys, the commands Tcl compiles to instructions of
 *	the engine's own state with their smallest counts, and long runs of
 *	empty lines and comments between commands.
 *
 *	The script is compiled with Compiler_CompileObj in a fresh
 *	interpreter. A compile error is a normal outcome. A script that
 *	compiles is written as a bytecode file into memory, and that file is
 *	read back by the loader in another fresh interpreter: the image is
 *	parsed, every ByteCode is built and verified, and the result is
 *	released without being run. Nothing generated is ever executed, so
 *	no input can reach exec, file or any other side effect. A file that
 *	the compiler wrote and its own loader refuses is a finding (abort),
 *	and so is a compilation or a load whose memory or time exceeds a
 *	linear bound of the script's or the file's size (resource_oracle.h).
 */
#include "dremlin.h"
#include "writer/writer.h"
#include "loader/build.h"
#include "loader/reader.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "../resource_oracle.h"

extern "C" int Mervane_Init(Tcl_Interp *interp);

namespace {

/* A write-only channel that appends everything to a string. */
struct StringSink {
    std::string text;

    static int Close(ClientData, Tcl_Interp *) { return 0; }
    static int Input(ClientData, char *, int, int *errorCodePtr)
    {
	*errorCodePtr = EINVAL;
	return -1;
    }
    static int Output(ClientData data, const char *buf, int toWrite, int *)
    {
	static_cast<StringSink *>(data)->text.append(buf, toWrite);
	return toWrite;
    }
    static void Watch(ClientData, int) {}
    static int Handle(ClientData, int, ClientData *) { return TCL_ERROR; }
};

const Tcl_ChannelType kSinkType = {
    "fuzzsink", TCL_CHANNEL_VERSION_5, StringSink::Close, StringSink::Input,
    StringSink::Output, nullptr, nullptr, nullptr, StringSink::Watch,
    StringSink::Handle, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr,
};

/* Reads choices from the fuzzer's bytes; zeros once they run out. */
class Choices {
public:
    Choices(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    unsigned Next(unsigned range)
    {
	unsigned byte = pos_ < size_ ? data_[pos_++] : 0;
	return range == 0 ? 0 : byte % range;
    }
    bool Done() const { return pos_ >= size_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

class ScriptGenerator {
public:
    ScriptGenerator(Choices &choices, bool extended)
	: c_(choices), numForms_(extended ? 29 : 24) {}

    std::string Script()
    {
	std::string out;
	while (!c_.Done() && out.size() < 8192) {
	    out += Command(0);
	    out += c_.Next(4) == 0 ? ";" : "\n";
	}
	return out;
    }

private:
    std::string Var() { return std::string(1, static_cast<char>('a' + c_.Next(6))); }

    std::string Word(int depth)
    {
	static const char *const kWords[] = {"0", "1", "-1", "2.5", "0x10",
	    "abc", "{}", "\"x y\"", "{a b c}", "9999999999999", "1e400", "true",
	    "\\n", "::x", "$a", "${b}", "$c(1)", "{*}{1 2}", "\\u00e9", "\"\\{\""};
	if (depth < 4 && c_.Next(5) == 0) {
	    return "[" + Command(depth + 1) + "]";
	}
	return kWords[c_.Next(sizeof(kWords) / sizeof(kWords[0]))];
    }

    std::string Expr(int depth)
    {
	static const char *const kOps[] = {"+", "-", "*", "/", "%", "**", "<",
	    "==", "ne", "&&", "||", "<<", "&", "in", "?1:"};
	if (depth > 3 || c_.Next(3) == 0) {
	    return c_.Next(2) ? Word(depth) : "$" + Var();
	}
	if (c_.Next(6) == 0) {
	    return "abs(" + Expr(depth + 1) + ")";
	}
	return "(" + Expr(depth + 1) + kOps[c_.Next(15)] + Expr(depth + 1) + ")";
    }

    std::string Body(int depth)
    {
	std::string body = "{";
	for (unsigned n = c_.Next(4); n > 0; n--) {
	    body += Command(depth + 1) + "\n";
	}
	return body + "}";
    }

    std::string Args()
    {
	static const char *const kArgs[] = {"{}", "a", "{a b}", "{a {b 2}}",
	    "args", "{a args}", "{{a 1} {b {}}}", "{a a}", "{{}}", "{x(1)}"};
	return kArgs[c_.Next(sizeof(kArgs) / sizeof(kArgs[0]))];
    }

    std::string Command(int depth)
    {
	if (depth > 12) {
	    return "set " + Var() + " " + Word(depth);
	}
	switch (c_.Next(numForms_)) {
	case 0: return "proc p" + std::to_string(c_.Next(4)) + " " + Args() + " " + Body(depth);
	case 1: return "set " + Var() + " " + Word(depth);
	case 2: return "incr " + Var() + (c_.Next(2) ? " " + Word(depth) : "");
	case 3: return "if {" + Expr(depth) + "} " + Body(depth) + " else " + Body(depth);
	case 4: return "while {" + Expr(depth) + "} " + Body(depth);
	case 5: return "for {set i 0} {$i < 3} {incr i} " + Body(depth);
	case 6: return "foreach {" + Var() + " " + Var() + "} " + Word(depth) + " " + Body(depth);
	case 7: return "switch -- " + Word(depth) + " {a " + Body(depth) + " b - c "
		    + Body(depth) + " default " + Body(depth) + "}";
	case 8: return "catch " + Body(depth) + " " + Var();
	case 9: return "try " + Body(depth) + " on error {m o} " + Body(depth)
		    + " finally " + Body(depth);
	case 10: return "dict set " + Var() + " k " + Word(depth);
	case 11: return "dict update " + Var() + " k " + Var() + " " + Body(depth);
	case 12: return "dict for {k v} " + Word(depth) + " " + Body(depth);
	case 13: return "expr {" + Expr(depth) + "}";
	case 14: return "namespace eval n" + std::to_string(c_.Next(3)) + " " + Body(depth);
	case 15: return "lmap " + Var() + " " + Word(depth) + " " + Body(depth);
	case 16: return "return -code " + Word(depth) + " " + Word(depth);
	case 17: return c_.Next(2) ? "continue" : "break";
	case 18: return "lappend " + Var() + " {*}$" + Var() + " {*}" + Word(depth);
	case 19: return "upvar 1 " + Var() + " " + Var();
	case 20: return "uplevel 1 " + Body(depth);
	case 21: return "apply {{x} " + Body(depth) + "} " + Word(depth);
	case 22: return "string " + std::string(c_.Next(2) ? "length " : "index ")
		    + Word(depth) + (c_.Next(2) ? " end" : "");
	case 23: return "list " + Word(depth) + " " + Word(depth);
	case 24: return "foreach {" + Repeated([this] { return Var(); }) + "} "
		    + Word(depth) + " " + Body(depth);
	case 25: return "switch -exact -- " + Word(depth) + " {"
		    + Repeated([&] { return Word(depth) + " " + Body(depth); }) + "}";
	case 26: return "dict update " + Var() + " "
		    + Repeated([&] { return Word(depth) + " " + Var(); }) + " " + Body(depth);
	case 27: return EngineState(depth);
	default: return EmptyLines();
	}
    }

    /* One to 64 of what more gives, separated by spaces. */
    template <typename More>
    std::string Repeated(More more)
    {
	std::string out = more();
	for (unsigned n = c_.Next(64); n > 0; n--) {
	    out += " " + more();
	}
	return out;
    }

    /* Commands that Tcl compiles to tailcall, yield, upvar, variable,
     * nsupvar, reverse, concatStk, strmap, over and the expansion
     * instructions, with the fewest words each takes. */
    std::string EngineState(int depth)
    {
	static const char *const kForms[] = {"tailcall list", "tailcall",
	    "yield", "yieldto list", "upvar a", "upvar 0 a b", "variable a",
	    "namespace upvar n a b", "concat", "string map {} x",
	    "return -level 0", "lreverse {}", "list {*}{}", "{*}{}", "info level 0",
	    "coroutine c apply {{} {yield 1}}", "lassign {} a", "lindex {}",
	    "string cat", "dict get {}"};
	std::string form = kForms[c_.Next(sizeof(kForms) / sizeof(kForms[0]))];
	return c_.Next(2) ? form : "proc p" + std::to_string(c_.Next(4)) + " {} {"
		+ form + " " + Word(depth) + "}";
    }

    /* Up to 4080 empty lines or comment lines before the next command. */
    std::string EmptyLines()
    {
	std::string line = c_.Next(2) ? "\n" : "# comment\n";
	std::string out;
	for (unsigned n = c_.Next(256) * 16; n > 0 && out.size() < 8192; n--) {
	    out += line;
	}
	return out + "list";
    }

    Choices &c_;
    unsigned numForms_;
};

Tcl_Interp *NewInterp(int (*init)(Tcl_Interp *))
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (init(interp) != TCL_OK) {
	fprintf(stderr, "init failed: %s\n", Tcl_GetStringResult(interp));
	abort();
    }
    return interp;
}

/* Writes the compiled script as a bytecode file into text. */
void WriteFile(Tcl_Interp *interp, Tcl_Obj *script, std::string &text)
{
    StringSink sink;
    Tcl_Channel chan = Tcl_CreateChannel(&kSinkType, "fuzzsink", &sink, TCL_WRITABLE);
    Tcl_RegisterChannel(interp, chan);
    Tcl_SetChannelOption(nullptr, chan, "-translation", "binary");
    if (dremlin::EmitByteCodeFile(interp, script, chan) != TCL_OK) {
	fprintf(stderr, "writing to memory failed: %s\n", Tcl_GetStringResult(interp));
	abort();
    }
    Tcl_UnregisterChannel(interp, chan);
    text.swap(sink.text);
}

/*
 * A file that the compiler wrote and the loader refuses: a finding, which
 * ends the run, unless DREMLIN_FUZZ_REFUSALS names a directory, where the
 * script is then kept (named by its hash) and fuzzing goes on, so that a
 * campaign can look for crashes while refusals are being dealt with.
 */
void Refused(const std::string &script, const std::string &why)
{
    fprintf(stderr, "loader refuses the written %s\n", why.c_str());
    const char *dir = getenv("DREMLIN_FUZZ_REFUSALS");
    if (dir == nullptr) {
	abort();
    }
    std::string path = std::string(dir) + "/refused-"
	    + std::to_string(std::hash<std::string>()(script));
    if (FILE *out = fopen(path.c_str(), "wb")) {
	fprintf(out, "# %s\n", why.c_str());
	fwrite(script.data(), 1, script.size(), out);
	fclose(out);
    }
}

/* Reads and builds the file in a fresh interpreter, without running it. */
void LoadFile(const std::string &script, const std::string &fileText)
{
    std::string imageText;
    if (!mervane::ExtractImageText(fileText, imageText)) {
	fprintf(stderr, "written file has no image:\n%s\n", fileText.c_str());
	abort();
    }
    mervane::FileRecord file;
    mervane::ReadError error;
    if (!mervane::ReadImageText(imageText.data(), imageText.size(), file, error)) {
	Refused(script, "image at line " + std::to_string(error.line) + ": "
		+ error.message);
	return;
    }
    Tcl_Interp *interp = NewInterp(Mervane_Init);
    int built = TCL_OK;
    fuzz::ResourceOracle::Check("loading the written file", fuzz::kLoadBound,
	    imageText.size(), [&] {
	Tcl_Obj *codeObj = nullptr;
	built = mervane::BuildScriptObj(interp, file.image, &codeObj);
	if (built == TCL_OK) {
	    Tcl_DecrRefCount(codeObj);
	}
    });
    if (built != TCL_OK) {
	Refused(script, std::string("code: ") + Tcl_GetStringResult(interp));
    }
    Tcl_DeleteInterp(interp);
}

Tcl_Encoding utf8;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    Tcl_FindExecutable((*argv)[0]);
    fuzz::ResourceOracle::Install();
    utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string script;
    if (size > 0 && (data[0] & 0x80)) {
	Choices choices(data + 1, size - 1);
	script = ScriptGenerator(choices, (data[0] & 0xE0) == 0xC0).Script();
    } else {
	script.assign(reinterpret_cast<const char *>(data), size);
    }
    /* As a script file is read: bytes decoded from UTF-8, so that a NUL
     * or a broken sequence becomes a character as it does there. */
    Tcl_DString decoded;
    Tcl_ExternalToUtfDString(utf8, script.data(),
	    static_cast<int>(script.size()), &decoded);
    script.assign(Tcl_DStringValue(&decoded), Tcl_DStringLength(&decoded));
    Tcl_DStringFree(&decoded);
    if (getenv("DREMLIN_FUZZ_PRINT") != nullptr) {
	fprintf(stderr, "script:\n%s\n", script.c_str());
    }

    Tcl_Interp *interp = NewInterp(Dremlin_Init);
    Tcl_Obj *scriptObj = Tcl_NewStringObj(script.data(), static_cast<int>(script.size()));
    Tcl_IncrRefCount(scriptObj);
    std::string fileText;
    bool compiled = false, first = true;
    fuzz::ResourceOracle::Check("compiling and writing the script",
	    fuzz::kCompileBound, script.size(), [&] {
	/* Run again only to confirm a cost, on a copy of the script. */
	Tcl_Obj *objPtr = first ? scriptObj
		: Tcl_NewStringObj(script.data(), static_cast<int>(script.size()));
	Tcl_IncrRefCount(objPtr);
	std::string text;
	bool ok = Compiler_CompileObj(interp, objPtr) == TCL_OK;
	if (ok) {
	    WriteFile(interp, objPtr, text);
	}
	if (first) {
	    compiled = ok;
	    fileText.swap(text);
	    first = false;
	}
	Tcl_DecrRefCount(objPtr);
    });
    /* Half of the inputs release the compiled object only after its
     * interpreter is gone, as a caller may. */
    if (size % 2 == 0) {
	Tcl_DecrRefCount(scriptObj);
	Tcl_DeleteInterp(interp);
    } else {
	Tcl_DeleteInterp(interp);
	Tcl_DecrRefCount(scriptObj);
    }
    if (compiled) {
	LoadFile(script, fileText);
    }
    return 0;
}
