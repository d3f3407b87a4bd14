/*
 * both_ways.cpp --
 *
 *	The comparison of the verifier with and without its fast paths, and
 *	of the two ways of building a pending image.
 */
#include "loader/verify/rules_only/both_ways.h"

#include "loader/build.h"
#include "loader/pending_image.h"

namespace mervane {
namespace verify {

namespace {

// Runs two implementations of one job in turn, reduces each outcome to a string and hands both
// strings to a callback when they differ. Setting a callback also points a hook (verifyInstead or
// buildPendingInstead) at the wrapper here, and nullptr clears both. The reference run goes first
// and the run whose outcome the caller keeps goes last, because both leave their messages in the
// same interpreter.
DifferenceReport reportDifference = nullptr;
PendingDifferenceReport reportPendingDifference = nullptr;

int BuildPendingAndReport(Tcl_Interp *interp, const PendingImage &pending, Proc *procPtr,
	dremlin::ObjRef &out)
{
    dremlin::ObjRef fromText;
    std::string textVerdict = Verdict(interp,
	    BuildPendingImageFromText(interp, pending, procPtr, fromText));
    // Only the items build may reach out, so the text build's object is let go before that build
    // starts.
    fromText = dremlin::ObjRef();
    Tcl_ResetResult(interp);
    int status = BuildPendingImageFromItems(interp, pending, procPtr, out);
    std::string itemsVerdict = Verdict(interp, status);
    if (itemsVerdict != textVerdict && reportPendingDifference != nullptr) {
	reportPendingDifference(pending.line, itemsVerdict, textVerdict);
    }
    return status;
}

} // namespace

// Reads the interpreter's current result, so it must run before anything resets it. A kStack
// failure ends in " {MERVANE VERIFY STACK}", so equal messages with different codes still compare
// as different.
std::string Verdict(Tcl_Interp *interp, int status)
{
    if (status == TCL_OK) {
	return "ok";
    }
    std::string verdict = Tcl_GetStringResult(interp);
    Tcl_Obj *options = Tcl_GetReturnOptions(interp, status);
    Tcl_IncrRefCount(options);
    Tcl_Obj *key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj *code = nullptr;
    // The value found is borrowed from the dictionary, so it is copied into verdict before options
    // is released.
    if (Tcl_DictObjGet(nullptr, options, key, &code) == TCL_OK && code != nullptr) {
	verdict += std::string(" {") + Tcl_GetString(code) + "}";
    }
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return verdict;
}

namespace {

int VerifyAndReport(Tcl_Interp *interp, const ByteCode *codePtr, int numLocals,
	const char *where)
{
    std::string difference;
    int status = CompareBothWays(interp, codePtr, numLocals, where, &difference);
    if (!difference.empty() && reportDifference != nullptr) {
	std::string fast = Verdict(interp, status);
	reportDifference(where ? where : "bytecode", fast, difference);
    }
    return status;
}

} // namespace

int CompareBothWays(Tcl_Interp *interp, const ByteCode *codePtr, int numLocals,
	const char *where, std::string *difference)
{
    /* the caller's result stays where both verdicts are "ok" */
    Tcl_Obj *before = Tcl_GetObjResult(interp);
    // Our own reference keeps the object alive when the rules run replaces the interpreter's
    // result.
    Tcl_IncrRefCount(before);
    int byRules = VerifyByRulesOnly(interp, codePtr, numLocals, where);
    std::string rulesVerdict = Verdict(interp, byRules);
    // The reset also clears the -errorcode of the rules run, which would otherwise linger after a
    // fast run that succeeds.
    if (byRules != TCL_OK) {
	Tcl_ResetResult(interp);
	Tcl_SetObjResult(interp, before);
    }
    Tcl_DecrRefCount(before);
    int fast = VerifyWithFastPaths(interp, codePtr, numLocals, where);
    std::string fastVerdict = Verdict(interp, fast);
    difference->clear();
    if (fastVerdict != rulesVerdict) {
	*difference = rulesVerdict;
    }
    return fast;
}

void VerifyBothWays(DifferenceReport report)
{
    reportDifference = report;
    verifyInstead = report != nullptr ? &VerifyAndReport : nullptr;
}

void BuildPendingBothWays(PendingDifferenceReport report)
{
    reportPendingDifference = report;
    buildPendingInstead = report != nullptr ? &BuildPendingAndReport : nullptr;
    keepLoadedTexts = report != nullptr;
}

} // namespace verify
} // namespace mervane
