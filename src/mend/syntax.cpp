/*
 * syntax.cpp --
 *
 *	Tcl 8.6 never fails a compilation for bad syntax: it compiles the
 *	error into code that raises it when run (a push of the message, a push
 *	of the return options, INST_SYNTAX). A bytecode file has to report
 *	such errors when it is written, as a failed compilation, so these
 *	functions look for the raises in compiled code.
 *
 *	Only real parse errors count: options whose -errorcode is NONE
 *	(script parse errors) or begins with "TCL PARSE" (expression parse
 *	errors). Other errors that Tcl happens to see while compiling (a
 *	constant division by zero, a bad literal format string) stay in the
 *	code and are raised when it runs, as they are from source.
 *
 *	The line is the one Tcl reports when the raise runs: the line of the
 *	innermost command whose code encloses the raise, counted in the
 *	compiled source, or, when no command encloses it (a parse error
 *	between commands of the script itself), the -errorline that the
 *	compiler stored in the options.
 */
#include "mend/mend.h"
#include "common/cmd_loc.h"
#include "common/instructions.h"

#include <climits>
#include <cstring>
#include <vector>

namespace dremlin {

namespace {

/* The code and source extent of one command of the command map. */
struct CommandSpan {
    int codeOffset;
    int codeLength;
    int srcOffset;
};

std::vector<CommandSpan> CommandsOf(const ByteCode *codePtr);
std::vector<CommandSpan> CommandsOf(const CompileEnv *envPtr);

/* What the checker needs of compiled code, from a CompileEnv or a
 * ByteCode alike. */
struct CodeView {
    const unsigned char *code;
    int numCodeBytes;
    Tcl_Obj *const *literals;	/* Only one of literals and */
    const LiteralEntry *entries;	/* entries is set. */
    int numLiterals;
    const char *source;
    int numSrcBytes;
    const ByteCode *byteCode;	/* Only one of byteCode and */
    const CompileEnv *env;	/* env is set. */

    /* The command map, read only when an error is found. */
    std::vector<CommandSpan> Commands() const
    {
	return byteCode != nullptr ? CommandsOf(byteCode) : CommandsOf(env);
    }

    Tcl_Obj *Literal(int index) const
    {
	if (index < 0 || index >= numLiterals) {
	    return nullptr;
	}
	return literals ? literals[index] : entries[index].objPtr;
    }
};

std::vector<CommandSpan> CommandsOf(const ByteCode *codePtr)
{
    std::vector<CommandSpan> spans;
    if (codePtr->srcDeltaStart == nullptr || codePtr->srcLengthStart == nullptr) {
	return spans;
    }
    dremlin::ForEachCommandLocation(codePtr, [&](const dremlin::CommandLocation &at) {
	spans.push_back({at.codeOffset, at.numCodeBytes, at.srcOffset});
    });
    return spans;
}

std::vector<CommandSpan> CommandsOf(const CompileEnv *envPtr)
{
    std::vector<CommandSpan> spans;
    for (int i = 0; i < envPtr->numCommands; i++) {
	const CmdLocation &loc = envPtr->cmdMapPtr[i];
	spans.push_back({loc.codeOffset, loc.numCodeBytes, loc.srcOffset});
    }
    return spans;
}

/* The value of one key of a return options dictionary, or nullptr. */
Tcl_Obj *OptionValue(Tcl_Obj *options, const char *name)
{
    Tcl_Obj *key = Tcl_NewStringObj(name, -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *value = nullptr;
    if (Tcl_DictObjGet(nullptr, options, key, &value) != TCL_OK) {
	value = nullptr;
    }
    Tcl_DecrRefCount(key);
    return value;
}

/* True when the options mark a parse error: -errorcode NONE, or an
 * -errorcode that begins with TCL PARSE. */
bool IsParseError(Tcl_Obj *options)
{
    Tcl_Obj *code = OptionValue(options, "-errorcode");
    int objc = 0;
    Tcl_Obj **objv = nullptr;
    if (code == nullptr
	    || Tcl_ListObjGetElements(nullptr, code, &objc, &objv) != TCL_OK) {
	return false;
    }
    if (objc == 1) {
	return strcmp(Tcl_GetString(objv[0]), "NONE") == 0;
    }
    return objc >= 2 && strcmp(Tcl_GetString(objv[0]), "TCL") == 0
	    && strcmp(Tcl_GetString(objv[1]), "PARSE") == 0;
}

/* The -errorline stored in the options, 1 when there is none. */
int OptionsErrorLine(Tcl_Obj *options)
{
    Tcl_Obj *line = OptionValue(options, "-errorline");
    int value = 1;
    if (line == nullptr || Tcl_GetIntFromObj(nullptr, line, &value) != TCL_OK) {
	value = 1;
    }
    return value;
}

/*
 * The line Tcl reports for an error raised at pcOffset: that of the
 * command whose code encloses it and starts closest before it (the
 * innermost one), as the engine picks it when it logs an error.
 */
int RaiseLine(const CodeView &view, int pcOffset, Tcl_Obj *options)
{
    int bestDist = INT_MAX;
    int bestSrcOffset = -1;
    for (const CommandSpan &span : view.Commands()) {
	if (span.codeOffset > pcOffset) {
	    break;
	}
	if (pcOffset <= span.codeOffset + span.codeLength - 1
		&& pcOffset - span.codeOffset <= bestDist) {
	    bestDist = pcOffset - span.codeOffset;
	    bestSrcOffset = span.srcOffset;
	}
    }
    if (bestSrcOffset < 0 || view.source == nullptr
	    || bestSrcOffset > view.numSrcBytes) {
	return OptionsErrorLine(options);
    }
    int line = 1;
    for (int i = 0; i < bestSrcOffset; i++) {
	if (view.source[i] == '\n') {
	    line++;
	}
    }
    return line;
}

/* Turns the raise at pcOffset into the interpreter's error state. */
void ReportRaise(Tcl_Interp *interp, const CodeView &view, int pcOffset,
	Tcl_Obj *message, Tcl_Obj *options)
{
    int line = RaiseLine(view, pcOffset, options);
    Tcl_Obj *code = OptionValue(options, "-errorcode");

    Tcl_ResetResult(interp);
    Tcl_SetObjResult(interp, Tcl_DuplicateObj(message));
    if (code != nullptr) {
	Tcl_SetObjErrorCode(interp, code);
    }
    reinterpret_cast<Interp *>(interp)->errorLine = line;
}

/*
 * Walks the code by the instruction table's lengths and reports the first
 * parse-error raise. The two instructions before INST_SYNTAX push the
 * message and the options.
 */
int CheckSyntax(Tcl_Interp *interp, const CodeView &view)
{
    /* Most code holds no INST_SYNTAX: not even its byte. */
    if (!dremlin::MayHold(view.code, view.code + view.numCodeBytes, INST_SYNTAX)) {
	return TCL_OK;
    }
    const unsigned char *before1 = nullptr, *before2 = nullptr;
    const unsigned char *raise = nullptr;
    Tcl_Obj *message = nullptr, *options = nullptr;
    dremlin::ForEachInstruction(view.code, view.code + view.numCodeBytes,
	    [&](const unsigned char *pc) {
	if (raise == nullptr && *pc == INST_SYNTAX && before2 != nullptr) {
	    options = view.Literal(dremlin::PushedLiteral(before1));
	    message = view.Literal(dremlin::PushedLiteral(before2));
	    if (options != nullptr && message != nullptr && IsParseError(options)) {
		raise = pc;
	    }
	}
	before2 = before1;
	before1 = pc;
    });
    if (raise == nullptr) {
	return TCL_OK;
    }
    ReportRaise(interp, view, static_cast<int>(raise - view.code), message, options);
    return TCL_ERROR;
}

} // namespace

int CheckEnvSyntax(Tcl_Interp *interp, CompileEnv *envPtr)
{
    CodeView view{};
    view.code = envPtr->codeStart;
    view.numCodeBytes = static_cast<int>(envPtr->codeNext - envPtr->codeStart);
    view.entries = envPtr->literalArrayPtr;
    view.numLiterals = envPtr->literalArrayNext;
    view.source = envPtr->source;
    view.numSrcBytes = envPtr->numSrcBytes;
    view.env = envPtr;
    return CheckSyntax(interp, view);
}

int CheckByteCodeSyntax(Tcl_Interp *interp, ByteCode *codePtr)
{
    CodeView view{};
    view.code = codePtr->codeStart;
    view.numCodeBytes = codePtr->numCodeBytes;
    view.literals = codePtr->objArrayPtr;
    view.numLiterals = codePtr->numLitObjects;
    view.source = codePtr->source;
    view.numSrcBytes = codePtr->numSrcBytes;
    view.byteCode = codePtr;
    return CheckSyntax(interp, view);
}

} // namespace dremlin
