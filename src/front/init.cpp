/*
 * init.cpp --
 *
 *	The package's entry point: connects to the interpreter's stubs tables,
 *	sets up the context, creates the script commands and the namespace
 *	variable of namespace "compiler", and provides package compiler 1.4.
 */
#include "front/front.h"
#include "common/format.h"
#include "common/instructions.h"
#include "common/holders.h"

namespace {

const char kPackageName[] = "compiler";
const char kPackageVersion[] = "1.4";
const char kRequiredTclVersion[] = "8.6";
const char kBytecodeExtension[] = ".zvb";
const char kCompileUsage[] =
    "?-preamble value? ?-lines? inputFileName ?outputFileName?";

struct CommandRow {
    const char *name;
    Tcl_ObjCmdProc *proc;
    int exported;
};

const CommandRow commandTable[] = {
    {"compile", Compiler_CompileObjCmd, 1},
    {"getBytecodeExtension", Compiler_GetBytecodeExtensionObjCmd, 1},
    {nullptr, nullptr, 0},
};

struct VariableRow {
    const char *name;
    const char *value;
};

const VariableRow variableTable[] = {
    {"LoaderError", dremlin::format::kDefaultLoaderError},
    {nullptr, nullptr},
};

/* Evaluates a script assembled from pieces; the pieces are joined as they
 * are, without quoting, so table values must be brace-balanced. */
int EvalPieces(Tcl_Interp *interp, std::initializer_list<const char *> pieces)
{
    dremlin::DString script;
    for (const char *piece : pieces) {
	script.append(piece);
    }
    return Tcl_Eval(interp, script.value());
}

int CreateCommands(Tcl_Interp *interp)
{
    for (const CommandRow *row = commandTable; row->name; row++) {
	if (row->exported && EvalPieces(interp, {"namespace eval ", kPackageName,
		" { namespace export ", row->name, " }"}) != TCL_OK) {
	    return TCL_ERROR;
	}
	dremlin::DString fullName;
	fullName.append(kPackageName);
	fullName.append("::");
	fullName.append(row->name);
	Tcl_CreateObjCommand(interp, fullName.value(), row->proc, nullptr, nullptr);
    }
    return TCL_OK;
}

int CreateVariables(Tcl_Interp *interp)
{
    for (const VariableRow *row = variableTable; row->name; row++) {
	if (EvalPieces(interp, {"namespace eval ", kPackageName, " { variable ",
		row->name, " {", row->value, "} }"}) != TCL_OK) {
	    return TCL_ERROR;
	}
    }
    return TCL_OK;
}

/*
 * The options before the file names, in any order: -preamble with its
 * value and -lines. inputPos is left at the first word after them. Any
 * other word starting with "-" is refused: a mistyped option would
 * otherwise be read as an input file (a file whose name starts with "-"
 * is given as ./-name).
 */
int ParseCompileOptions(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[],
	int &inputPos, const char *&preamble, int &flags)
{
    for (; inputPos < objc; inputPos++) {
	const char *word = Tcl_GetString(objv[inputPos]);
	if (strcmp(word, "-preamble") == 0) {
	    if (inputPos + 1 == objc) {
		Tcl_AppendResult(interp, "missing value for the -preamble flag",
			(char *) nullptr);
		return TCL_ERROR;
	    }
	    preamble = Tcl_GetString(objv[++inputPos]);
	} else if (strcmp(word, "-lines") == 0) {
	    flags |= COMPILER_WITH_LINES;
	} else if (word[0] == '-') {
	    Tcl_AppendResult(interp, "bad option \"", word,
		    "\": must be -lines or -preamble", (char *) nullptr);
	    Tcl_SetErrorCode(interp, "TCL", "LOOKUP", "INDEX", "option", word,
		    (char *) nullptr);
	    return TCL_ERROR;
	} else {
	    break;
	}
    }
    return TCL_OK;
}

} // namespace

extern "C" {

int Dremlin_Init(Tcl_Interp *interp)
{
    if (Tcl_InitStubs(interp, kRequiredTclVersion, 1) == nullptr
	    || dremlin::CheckInstructionTable(interp) != TCL_OK) {
	return TCL_ERROR;
    }
    CompilerInit(interp);
    if (CreateCommands(interp) != TCL_OK || CreateVariables(interp) != TCL_OK) {
	return TCL_ERROR;
    }
    return Tcl_PkgProvide(interp, kPackageName, kPackageVersion);
}

const char *CompilerGetPackageName(void)
{
    return kPackageName;
}

int Compiler_GetBytecodeExtensionObjCmd(ClientData, Tcl_Interp *interp, int,
	Tcl_Obj *const[])
{
    Tcl_SetObjResult(interp, Tcl_NewStringObj(kBytecodeExtension, -1));
    return TCL_OK;
}

int Compiler_CompileObjCmd(ClientData, Tcl_Interp *interp, int objc,
	Tcl_Obj *const objv[])
{
    Tcl_ResetResult(interp);
    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, kCompileUsage);
	return TCL_ERROR;
    }

    const char *preamble = nullptr;
    int flags = 0;
    int inputPos = 1;
    if (ParseCompileOptions(interp, objc, objv, inputPos, preamble, flags) != TCL_OK) {
	return TCL_ERROR;
    }
    /* The input and at most one output name follow the options. */
    if (objc < inputPos + 1 || objc > inputPos + 2) {
	Tcl_WrongNumArgs(interp, 1, objv, kCompileUsage);
	return TCL_ERROR;
    }

    const char *inputName = Tcl_GetString(objv[inputPos]);
    const char *outputName = objc > inputPos + 1 ? Tcl_GetString(objv[inputPos + 1]) : nullptr;
    return Compiler_CompileFileEx(interp, inputName, outputName, preamble, flags);
}

} // extern "C"
