/*
 * procs_support.h --
 *
 *	Fixtures of the procedure precompilation tests: compile a script with
 *	Compiler_CompileObj, run the compiled object in the same interpreter
 *	with a stand-in for the loader's procedure command (8.6's proc takes a
 *	procbody object as its body), run the source in a fresh interpreter,
 *	and check that the addresses in compiled code are consistent.
 */
#ifndef DREMLIN_PROCS_SUPPORT_H
#define DREMLIN_PROCS_SUPPORT_H

#include "test_support.h"

#include "common/holders.h"
#include "common/instructions.h"

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace dremlin::test {

/* What a script leaves behind: its completion code, result and ::out. */
struct RunOutcome {
    int code = TCL_OK;
    std::string result;
    std::string out;

    bool operator==(const RunOutcome &other) const
    {
	return code == other.code && result == other.result && out == other.out;
    }
};

inline std::ostream &operator<<(std::ostream &os, const RunOutcome &outcome)
{
    return os << "{code " << outcome.code << " result \"" << outcome.result
	      << "\" out \"" << outcome.out << "\"}";
}

inline RunOutcome OutcomeOf(Tcl_Interp *interp, int code)
{
    RunOutcome outcome;
    outcome.code = code;
    outcome.result = Tcl_GetStringResult(interp);
    const char *out = Tcl_GetVar(interp, "::out", TCL_GLOBAL_ONLY);
    outcome.out = out == nullptr ? "<no ::out>" : out;
    return outcome;
}

/* Runs a script from source in a fresh interpreter: the oracle. */
inline RunOutcome RunSource(const std::string &script)
{
    Tcl_Interp *fresh = Tcl_CreateInterp();
    int code = Tcl_Eval(fresh, script.c_str());
    RunOutcome outcome = OutcomeOf(fresh, code);
    Tcl_DeleteInterp(fresh);
    return outcome;
}

inline ByteCode *ByteCodeOf(Tcl_Obj *objPtr)
{
    return static_cast<ByteCode *>(objPtr->internalRep.twoPtrValue.ptr1);
}

/* Reads one entry of a ByteCode's encoded command location arrays. */
inline int ReadCmdLocEntry(const unsigned char **pPtr)
{
    const unsigned char *p = *pPtr;
    if (*p == 0xFF) {
	*pPtr = p + 5;
	return ReadOperand(p + 1, OPERAND_INT4);
    }
    *pPtr = p + 1;
    return static_cast<signed char>(*p);
}

/* The offsets at which the instructions of a ByteCode start; empty when
 * the walk does not end at the end of the code. */
inline std::set<int> InstructionStarts(const ByteCode *codePtr)
{
    std::set<int> starts;
    const unsigned char *code = codePtr->codeStart;
    const unsigned char *stop = ForEachInstruction(code, code + codePtr->numCodeBytes,
	    [&](const unsigned char *pc) { starts.insert(static_cast<int>(pc - code)); });
    if (stop != code + codePtr->numCodeBytes) {
	starts.clear();
    }
    return starts;
}

/* The command map of a ByteCode, as [start, end) code offsets. */
inline std::vector<std::pair<int, int>> CommandRanges(const ByteCode *codePtr)
{
    std::vector<std::pair<int, int>> commands;
    const unsigned char *deltas = codePtr->codeDeltaStart;
    const unsigned char *lengths = codePtr->codeLengthStart;
    int offset = 0;
    for (int i = 0; i < codePtr->numCommands; i++) {
	offset += ReadCmdLocEntry(&deltas);
	commands.emplace_back(offset, offset + ReadCmdLocEntry(&lengths));
    }
    return commands;
}

/*
 * Walks compiled code and reports the first address that does not land
 * where it should: every jump on an instruction start, every command map
 * range and exception range on whole instructions, every INST_START_CMD
 * length at an instruction boundary, every jump table target on an
 * instruction, every foreach jump between its start and step
 * instructions. Empty when everything is consistent.
 *
 * Tcl's own command map can be off: when it widens the forward jump over
 * a body of a single command, it leaves that command's entry where it was
 * (the entry is moved only when the body has more than one command). With
 * a reference, code compiled by Tcl alone from the same text, commands
 * whose entries are off there too are not checked.
 */
inline std::string CheckCodeAddresses(const ByteCode *codePtr,
	const ByteCode *referencePtr = nullptr)
{
    const unsigned char *code = codePtr->codeStart;
    const int length = codePtr->numCodeBytes;
    std::ostringstream fault;

    std::set<int> starts = InstructionStarts(codePtr);
    if (starts.empty() && length > 0) {
	return "the code holds a byte that is no instruction";
    }
    auto isStart = [&](int offset) { return starts.count(offset) > 0; };
    auto isBoundary = [&](int offset) { return offset == length || isStart(offset); };

    /* Command map. */
    std::vector<std::pair<int, int>> commands = CommandRanges(codePtr);
    std::vector<std::pair<int, int>> reference;
    if (referencePtr != nullptr) {
	reference = CommandRanges(referencePtr);
	std::set<int> referenceStarts = InstructionStarts(referencePtr);
	for (auto &[from, to] : reference) {
	    bool whole = referenceStarts.count(from) > 0
		    && (to == referencePtr->numCodeBytes || referenceStarts.count(to) > 0);
	    from = whole ? 0 : -1;
	}
    }
    for (size_t i = 0; i < commands.size(); i++) {
	auto [from, to] = commands[i];
	bool offInTcl = i < reference.size() && reference[i].first == -1;
	if (!offInTcl && (!isStart(from) || !isBoundary(to))) {
	    fault << "command " << i << " covers [" << from << ", " << to
		  << "), not whole instructions";
	    return fault.str();
	}
    }

    /* Operands holding addresses. */
    for (int start : starts) {
	const unsigned char *pc = code + start;
	const InstructionDesc *desc = InstructionFor(*pc);
	int at = 1;
	for (int i = 0; i < desc->numOperands; i++) {
	    InstOperandType type = desc->opTypes[i];
	    if (type == OPERAND_OFFSET1 || type == OPERAND_OFFSET4) {
		int target = start + ReadOperand(pc + at, type);
		if (*pc == INST_START_CMD) {
		    if (!isBoundary(target)) {
			fault << "startCommand at " << start << " covers up to " << target
			      << ", not whole instructions";
			return fault.str();
		    }
		} else if (!isStart(target)) {
		    fault << desc->name << " at " << start << " lands on " << target
			  << ", no instruction start";
		    return fault.str();
		}
	    } else if (type == OPERAND_AUX4) {
		AuxData *auxPtr = &codePtr->auxDataArrayPtr[ReadOperand(pc + at, type)];
		if (auxPtr->type == jumptableInfoTypePtr) {
		    auto infoPtr = static_cast<JumptableInfo *>(auxPtr->clientData);
		    Tcl_HashSearch search;
		    for (Tcl_HashEntry *e = Tcl_FirstHashEntry(&infoPtr->hashTable, &search);
			    e != nullptr; e = Tcl_NextHashEntry(&search)) {
			int target = start + static_cast<int>(
				reinterpret_cast<intptr_t>(Tcl_GetHashValue(e)));
			if (!isStart(target)) {
			    fault << "jump table at " << start << " lands on " << target;
			    return fault.str();
			}
		    }
		} else if (auxPtr->type == newForeachInfoTypePtr) {
		    auto infoPtr = static_cast<ForeachInfo *>(auxPtr->clientData);
		    int step = start + desc->numBytes - infoPtr->loopCtTemp;
		    if (!isStart(step) || code[step] != INST_FOREACH_STEP) {
			fault << "foreach at " << start << " steps at " << step
			      << ", no foreach step instruction";
			return fault.str();
		    }
		}
	    }
	    at += OperandWidth(type);
	}
    }

    /* Exception ranges. */
    for (int i = 0; i < codePtr->numExceptRanges; i++) {
	const ExceptionRange &range = codePtr->exceptArrayPtr[i];
	bool ok = isStart(range.codeOffset) && isBoundary(range.codeOffset + range.numCodeBytes);
	if (range.type == LOOP_EXCEPTION_RANGE) {
	    ok = ok && isBoundary(range.breakOffset)
		    && (range.continueOffset == -1 || isStart(range.continueOffset));
	} else {
	    ok = ok && isStart(range.catchOffset);
	}
	if (!ok) {
	    fault << "exception range " << i << " [" << range.codeOffset << ", +"
		  << range.numCodeBytes << ") has a target off the instructions";
	    return fault.str();
	}
    }
    return "";
}

/*
 * The loader's procedure command, as far as these tests need it: defines
 * the procedure with 8.6's proc, which takes a procbody object as its body,
 * and marks the compiled body precompiled, as a loaded body is, so that Tcl
 * runs the compiled code as it is instead of compiling the body's text
 * again (for another namespace, or after a command with a compile
 * procedure changed). Counts its calls in ::bcprocCalls.
 */
inline int LoaderProcShim(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc != 4) {
	Tcl_WrongNumArgs(interp, 1, objv, "name arglist body");
	return TCL_ERROR;
    }
    Tcl_Obj *call[4] = {Tcl_NewStringObj("proc", -1), objv[1], objv[2], objv[3]};
    Tcl_Obj *callList = Tcl_NewListObj(4, call);
    Tcl_IncrRefCount(callList);
    int code = Tcl_EvalObjEx(interp, callList, 0);
    Tcl_DecrRefCount(callList);
    if (code != TCL_OK) {
	return code;
    }
    auto cmdPtr = reinterpret_cast<Command *>(Tcl_GetCommandFromObj(interp, objv[1]));
    if (cmdPtr != nullptr && objv[3]->typePtr == procBodyTypePtr) {
	auto procPtr = static_cast<Proc *>(cmdPtr->objClientData);
	if (procPtr->bodyPtr->typePtr == byteCodeTypePtr) {
	    auto codePtr = static_cast<ByteCode *>(procPtr->bodyPtr->internalRep.twoPtrValue.ptr1);
	    codePtr->flags |= TCL_BYTECODE_PRECOMPILED;
	}
    }
    if (Tcl_Eval(interp, "incr ::bcprocCalls") != TCL_OK) {
	return TCL_ERROR;
    }
    Tcl_ResetResult(interp);
    return TCL_OK;
}

/*
 * The loader's command for the scripts compiled ahead of time, as far as
 * these tests need it: runs the command with the words as they are. A
 * compiled script's literal has the script as its string, so in the
 * compiling interpreter the command runs the text.
 */
inline int LoaderScriptShim(ClientData, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[])
{
    if (objc < 2) {
	Tcl_WrongNumArgs(interp, 1, objv, "command ?word ...?");
	return TCL_ERROR;
    }
    return Tcl_EvalObjv(interp, objc - 1, objv + 1, TCL_EVAL_NOERR);
}

class ProcsTest : public InterpTest {
protected:
    void SetUp() override
    {
	InterpTest::SetUp();
	/* Defined before anything is compiled, so that it cannot make the
	 * compiled code look outdated to the interpreter. */
	Eval("namespace eval mervane {}; set ::bcprocCalls 0");
	Tcl_CreateObjCommand(interp, "::mervane::bcproc", LoaderProcShim, nullptr, nullptr);
	Tcl_CreateObjCommand(interp, "::mervane::bcscript", LoaderScriptShim, nullptr, nullptr);
    }

    CompilerContext *Context() { return CompilerGetContext(interp); }

    /* Compiles a script; the object holds the compiled code, or nothing
     * when the compilation failed. */
    ObjRef Compile(const std::string &script, int expectedCode = TCL_OK)
    {
	ObjRef obj(Tcl_NewStringObj(script.c_str(), -1));
	int code = Compiler_CompileObj(interp, obj.get());
	EXPECT_EQ(code, expectedCode) << Result();
	return obj;
    }

    /* Runs a compiled object in this interpreter. */
    RunOutcome RunCompiled(const ObjRef &obj)
    {
	ByteCode *before = ByteCodeOf(obj.get());
	Tcl_UnsetVar(interp, "::out", TCL_GLOBAL_ONLY);
	int code = Tcl_EvalObjEx(interp, obj.get(), 0);
	RunOutcome outcome = OutcomeOf(interp, code);
	/* Still the same code: Tcl did not compile the text anew. */
	EXPECT_EQ(obj->typePtr, byteCodeTypePtr);
	EXPECT_EQ(ByteCodeOf(obj.get()), before);
	return outcome;
    }

    /* Bytes that patching added to the code Tcl makes for a script. */
    int CompiledGrowth(const std::string &script)
    {
	ObjRef plain(Tcl_NewStringObj(script.c_str(), -1));
	EXPECT_EQ(TclSetByteCodeFromAny(interp, plain.get(), nullptr, nullptr), TCL_OK);
	ObjRef compiled = Compile(script);
	return ByteCodeOf(compiled.get())->numCodeBytes - ByteCodeOf(plain.get())->numCodeBytes;
    }

    int BcprocCalls() { return std::stoi(Eval("set ::bcprocCalls")); }

    /*
     * Compiles a script, checks its code, runs it and compares with the
     * source. Returns the number of bodies compiled; when there are any,
     * the compiled code must also have defined procedures through the
     * loader's procedure command.
     */
    int ExpectSameAsSource(const std::string &script)
    {
	ObjRef obj = Compile(script);
	if (obj->typePtr != byteCodeTypePtr) {
	    ADD_FAILURE() << "not compiled";
	    return 0;
	}
	int compiled = Context()->numCompiledBodies;
	ObjRef reference(Tcl_NewStringObj(script.c_str(), -1));
	EXPECT_EQ(TclSetByteCodeFromAny(interp, reference.get(), nullptr, nullptr), TCL_OK);
	std::string fault = CheckCodeAddresses(ByteCodeOf(obj.get()), ByteCodeOf(reference.get()));
	if (!fault.empty()) {
	    /* Running such code could crash the whole test program. */
	    ADD_FAILURE() << fault;
	    return compiled;
	}
	Eval("set ::bcprocCalls 0");
	RunOutcome outcome = RunCompiled(obj);
	EXPECT_EQ(outcome, RunSource(script));
	EXPECT_EQ(BcprocCalls() > 0, compiled > 0);
	return compiled;
    }
};

/* A script fragment that adds count distinct literals, so that literals
 * made after it have indexes above 255. */
inline std::string ManyLiterals(int count, const std::string &prefix = "lit")
{
    std::string script;
    for (int i = 0; i < count; i += 2) {
	script += "set " + prefix + "v" + std::to_string(i) + " " + prefix
		+ std::to_string(i) + "\n";
    }
    return script;
}

} // namespace dremlin::test

#endif /* DREMLIN_PROCS_SUPPORT_H */
