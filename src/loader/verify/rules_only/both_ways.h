/*
 * both_ways.h --
 *
 *	For tests: the verifier compiled a second time without its fast paths
 *	(library mervane_verify_rules), and a mode in which every ByteCode the
 *	loader verifies goes through both builds, their verdicts and messages
 *	compared word for word. Likewise for the images built at their first
 *	run (pending_image.h): a mode in which each is built both from the
 *	items decoded when the file loaded and by reading its text again.
 */
#ifndef MERVANE_VERIFY_BOTH_WAYS_H
#define MERVANE_VERIFY_BOTH_WAYS_H

#include "common/tcl_internal.h"

#include <string>

namespace mervane {
namespace verify {

using Verification = int (*)(Tcl_Interp *interp, const ByteCode *codePtr,
	int numLocals, const char *where);

/* In the package: the verifier with its fast paths, and what
 * VerifyByteCode calls instead of it while set (nullptr: nothing). */
int VerifyWithFastPaths(Tcl_Interp *interp, const ByteCode *codePtr,
	int numLocals, const char *where);
extern Verification verifyInstead;

/* In mervane_verify_rules: the verifier by its general rules alone. */
int VerifyByRulesOnly(Tcl_Interp *interp, const ByteCode *codePtr,
	int numLocals, const char *where);

/* Told of each ByteCode on which the two builds differ: where names it,
 * each verdict is "ok" or the message and the -errorcode. */
using DifferenceReport = void (*)(const char *where, const std::string &withFastPaths,
	const std::string &byRules);

/* From now on VerifyByteCode verifies by the rules alone, then with the
 * fast paths, reports any difference and leaves the latter's verdict;
 * nullptr ends it. (In mervane_verify_rules.) */
void VerifyBothWays(DifferenceReport report);

/* Both builds on one ByteCode: the fast one's status, its message in the
 * interpreter; a difference, if any, in *difference ("" when none). */
int CompareBothWays(Tcl_Interp *interp, const ByteCode *codePtr, int numLocals,
	const char *where, std::string *difference);

/* "ok", or the message and the -errorcode that a step left. */
std::string Verdict(Tcl_Interp *interp, int status);

/* Told of each pending image on which the two ways of building differ:
 * the line of its header, each verdict as Verdict gives it. */
using PendingDifferenceReport = void (*)(int line, const std::string &fromItems,
	const std::string &fromText);

/* From now on the texts loaded are kept (keepLoadedTexts) and every
 * pending image is built from its text, then from its items, any
 * difference reported, the latter's build and verdict kept; nullptr ends
 * it. */
void BuildPendingBothWays(PendingDifferenceReport report);

} // namespace verify
} // namespace mervane

#endif /* MERVANE_VERIFY_BOTH_WAYS_H */
