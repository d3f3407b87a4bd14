/*
 * hidden_state.cpp --
 *
 *	The verifier's rules of the engine's hidden state (catches,
 *	expansions, foreach loops, dict iterators, tracked lists) and of
 *	temporaries.
 */
#include "loader/verify/verifier.h"
#include "loader/verify_forms.h"

namespace mervane {
namespace verify {
namespace {

/* The instructions that use the newest expansion mark need it known. */
bool Verifier::CheckNewestMark(int pc, const State &s)
{
    if (s.maybeMarksFrom != INT_MAX) {
	return Fail(Fault::kStack, pc, "no expansion in progress on every path");
    }
    if (s.expandTop < 0) {
	return Fail(Fault::kStack, pc, "no expansion in progress");
    }
    return true;
}

/* The checks that keep the engine's hidden state intact. Most
 * instructions touch none of it: the checks of particular opcodes run
 * for the rows marked kOwnChecks, those of a kind of hidden state
 * only while some of it is there. */
bool Verifier::CheckHiddenState(int pc, const State &s, const Shape &shape)
{
    int op = bytes_[pc];
    const InstructionRow &row = rows_[op];
    bool own = (row.facts & dremlin::kOwnChecks) != 0;
    if ((row.facts & dremlin::kNeedsExactDepth) && !s.Exact()) {
	return Fail(Fault::kStack, pc, "stack depth not known exactly (%d to %d)",
		s.low, s.depth);
    }
    bool foreachOp = own && (op == INST_FOREACH_STEP || op == INST_FOREACH_END
	    || op == INST_LMAP_COLLECT);
    if (foreachOp) {
	if (!CheckForeachUse(pc, s)) {
	    return false;
	}
    } else if (s.foreachTop != kNone
	    && s.low - shape.reads < ForeachBase(s.foreachTop) + 2) {
	return Fail(Fault::kStack, pc, "instruction touches the iterator of a"
		" foreach loop");
    }
    if ((s.expandedAbove > 0 || s.expandTop >= 0) && !CheckMarksKept(pc, s, shape)) {
	return false;
    }
    if (own && !CheckOwnRules(pc, s)) {
	return false;
    }
    if (!(row.facts & dremlin::kNamesLocal)) {
	return own ? CheckAuxSlots(pc, s) && CheckListUse(pc, s)
		&& CheckAuxTemporaries(pc) : true;
    }
    if ((s.iterTop != kNone || op == INST_DICT_FIRST || op == INST_DICT_NEXT)
	    && !CheckIteratorSlots(pc, s)) {
	return false;
    }
    return (!own || (CheckAuxSlots(pc, s) && CheckListUse(pc, s)))
	    && CheckTemporaries(pc, s) && (!own || CheckAuxTemporaries(pc));
}

/* Only invokeExpanded and expandDrop take expanded words or an
 * expansion mark off the stack. */
bool Verifier::CheckMarksKept(int pc, const State &s, const Shape &shape)
{
    int op = bytes_[pc];
    if (op == INST_INVOKE_EXPANDED || op == INST_EXPAND_DROP) {
	return true;
    }
    if (s.low - shape.pops < s.expandedAbove) {
	return Fail(Fault::kStack, pc, "instruction takes expanded words off the"
		" stack");
    }
    if (s.expandTop >= 0 && s.low - shape.pops < StateAt(s.expandTop).depth) {
	return Fail(Fault::kStack, pc, "stack drops below an expansion mark");
    }
    return true;
}

/* The rules of single opcodes about the hidden state. */
bool Verifier::CheckOwnRules(int pc, const State &s)
{
    int op = bytes_[pc];
    /* lset drops the stack's reference to the list before it uses it,
     * trusting the variable it was read from to keep it alive. */
    if ((op == INST_LSET_LIST || op == INST_LSET_FLAT) && !s.topInVariable) {
	return Fail(Fault::kStack, pc, "lset of a list that no variable holds");
    }
    if (op == INST_RETURN_CODE_BRANCH && s.codeSlot != s.depth - 1) {
	return Fail(Fault::kStack, pc, "returnCodeBranch without the code of an"
		" exception on the stack");
    }
    if (op == INST_EXPAND_STKTOP && !CheckNewestMark(pc, s)) {
	return false;
    }
    int topList = s.listTop != kNone && s.Exact() && s.listSlot == s.depth - 1
	    ? ListCount(s.listTop) : kNoTopList;
    if (const char *why = StackFormProblem(bytes_ + pc, topList)) {
	return Fail(Fault::kStack, pc, "%s", why);
    }
    if (op == INST_BEGIN_CATCH4 && s.catchLevel >= code_->maxExceptDepth) {
	return Fail(Fault::kRange, pc, "catches nest deeper than maxExceptDepth %d",
		code_->maxExceptDepth);
    }
    if (op == INST_END_CATCH && s.catchLevel == 0) {
	return Fail(Fault::kRange, pc, "endCatch without a catch");
    }
    return true;
}

bool Verifier::CheckForeachUse(int pc, const State &s)
{
    int op = bytes_[pc];
    if (s.foreachTop == kNone) {
	return Fail(Fault::kStack, pc, "no foreach loop in progress");
    }
    int base = ForeachBase(s.foreachTop);
    int want = base + (op == INST_LMAP_COLLECT ? 3 : 2);
    if (s.depth != want) {
	return Fail(Fault::kStack, pc, "foreach iterator is not where expected"
		" (depth %d, expected %d)", s.depth, want);
    }
    if (op == INST_FOREACH_STEP
	    && pc != StepOffset(s.foreachTop, ForeachInfoAt(s.foreachTop))) {
	return Fail(Fault::kStack, pc, "foreach_step of another loop");
    }
    if (op == INST_LMAP_COLLECT) {
	int collector = base - ForeachInfoAt(s.foreachTop)->numLists - 1;
	if (!IsFreshList(s, collector)) {
	    return Fail(Fault::kStack, pc, "lmap_collect without its own empty"
		    " list below the loop");
	}
    }
    return true;
}

/* Whether the item at slot is the untouched result of "list 0": an
 * unshared list that the engine may append to in place. */
bool Verifier::IsFreshList(const State &s, int slot) const
{
    int top = s.listTop, at = s.listSlot;
    while (top != kNone && at > slot) {
	PopList(&top, &at);
    }
    return top != kNone && at == slot && ListCount(top) == 0;
}

/* dict update keeps the list of its keys on the stack from
 * dictUpdateStart to dictUpdateEnd; the engine panics (start) or reads
 * past its variable array (end) unless the list holds exactly as many
 * keys as the aux item has variables. */
bool Verifier::CheckListUse(int pc, const State &s)
{
    int op = bytes_[pc];
    if (op != INST_DICT_UPDATE_START && op != INST_DICT_UPDATE_END) {
	return true;
    }
    if (s.listTop == kNone || !s.Exact() || s.listSlot != s.depth - 1
	    || ListCount(s.listTop) != DictUpdateInfoAt(pc)->length) {
	return Fail(Fault::kStack, pc, "key list of %d keys expected on the stack",
		DictUpdateInfoAt(pc)->length);
    }
    return true;
}

/*
 * Temporaries have no name, and Tcl builds every error message about a
 * local variable from its name: an error on a temporary dereferences a
 * null name. Tcl's compiler only reads temporaries it has set, and
 * never uses them as arrays or links; the same is required here, with
 * "set" followed on every path.
 */
bool Verifier::CheckTemporaries(int pc, const State &s)
{
    int slot = LocalSlotOf(pc);
    int bit = tempBit_[slot];
    if (bit == kNamed || TemporaryUseAllowed(pc, bit, s)) {
	return true;
    }
    if (TemporaryUse(pc, bytes_[pc]) == LocalUse::kRefused) {
	return Fail(Fault::kStack, pc, "temporary slot %d used as an array or"
		" a link", slot);
    }
    return Fail(Fault::kStack, pc, "reads temporary slot %d before it is"
	    " set on every path", slot);
}

/* Whether the instruction at pc may do what it does to the temporary
 * numbered bit, with the temporaries set that s knows. */
bool Verifier::TemporaryUseAllowed(int pc, int bit, const State &s) const
{
    switch (TemporaryUse(pc, bytes_[pc])) {
    case LocalUse::kRefused:
	return false;
    case LocalUse::kRead:
	return tempSets_.Has(s.assigned, bit);
    default:
	return true;
    }
}

/* The variables of dict update have names. */
bool Verifier::CheckAuxTemporaries(int pc)
{
    int op = bytes_[pc];
    if (op == INST_DICT_UPDATE_START || op == INST_DICT_UPDATE_END) {
	const DictUpdateInfo *info = DictUpdateInfoAt(pc);
	for (int i = 0; i < info->length; i++) {
	    if (tempBit_[info->varIndices[i]] != kNamed) {
		return Fail(Fault::kAux, pc, "dict update variable %d is a temporary",
			info->varIndices[i]);
	    }
	}
    }
    return true;
}

/* What an instruction does to a temporary local it names. */
LocalUse Verifier::TemporaryUse(int pc, int op) const
{
    LocalUse use = rows_[op].localUse;
    if (use == LocalUse::kReadUnlessNoComplain) {
	/* with error reporting it fails on an unset variable */
	return Operand(pc, 0) != 0 ? LocalUse::kRead : LocalUse::kUnset;
    }
    return use;
}

/* Marks which locals are temporaries; they are numbered as the code
 * names them (NoteLocalUse), so that the sets of them the walk keeps
 * grow with the temporaries the code uses, not with those the header
 * declares. */
void Verifier::FindTemporaries()
{
    int *const tempBit = tempBit_ = work_.tempBit.Size(numLocals_);
    numTemporaries_ = 0;
    const Proc *proc = code_->procPtr;
    const CompiledLocal *local = proc != nullptr ? proc->firstLocalPtr : nullptr;
    for (int i = 0, n = numLocals_; i < n; i++) {
	/* with no names known, every local counts as a temporary */
	tempBit[i] = local == nullptr || TclIsVarTemporary(local) ? kUnnumbered : kNamed;
	local = local != nullptr ? local->nextPtr : nullptr;
    }
}

/* Notes that an instruction makes the local a link. The table is made
 * at the first, so that code with none (most) fills none. */
void Verifier::LinkSlot(unsigned slot)
{
    if (linkSlots_ == nullptr) {
	linkSlots_ = work_.linkSlots.Fill(numLocals_, 0);
    }
    linkSlots_[slot] = 1;
}

void Verifier::NoteLocalUse(unsigned slot)
{
    if (tempBit_[slot] == kUnnumbered) {
	tempBit_[slot] = numTemporaries_++;
    }
}

/* The set after a foreach step has set the loop's variables. */
BitSets::Handle Verifier::WithForeachVariables(BitSets::Handle set, int startPc)
{
    const ForeachInfo *info = ForeachInfoAt(startPc);
    for (int i = 0; i < info->numLists; i++) {
	for (int j = 0; j < info->varLists[i]->numVars; j++) {
	    int bit = tempBit_[info->varLists[i]->varIndexes[j]];
	    if (bit >= 0) {
		set = tempSets_.With(set, bit);
	    }
	}
    }
    return set;
}

void Verifier::TrackTemporaries(int pc, State *next)
{
    int bit = tempBit_[LocalSlotOf(pc)];
    if (bit >= 0) {
	TrackTemporary(pc, bit, next);
    }
}

/* What the instruction at pc does to the temporary numbered bit. */
void Verifier::TrackTemporary(int pc, int bit, State *next)
{
    LocalUse use = TemporaryUse(pc, bytes_[pc]);
    if (use == LocalUse::kSet || use == LocalUse::kRead) {
	next->assigned = tempSets_.With(next->assigned, bit);
    } else if (use == LocalUse::kUnset) {
	next->assigned = tempSets_.Without(next->assigned, bit);
    }
}

/* A live dict iterator is an object of the engine's own type in a
 * local slot; only dictNext, dictDone and unset may touch that slot,
 * and only a temporary slot, which no name reaches, may hold one. */
bool Verifier::CheckIteratorSlots(int pc, const State &s)
{
    int op = bytes_[pc];
    int slot = LocalSlotOf(pc);
    bool live = IsIteratorSlot(s, slot);
    if (op == INST_DICT_NEXT
	    && (!live || (s.iterMaybe && Operand(s.iterTop, 0) == slot))) {
	return Fail(Fault::kStack, pc, "dictNext without a dict iteration in"
	    " slot %d", slot);
    }
    if (op == INST_DICT_FIRST && (live || !IsTemporary(slot))) {
	return Fail(Fault::kStack, pc, "dictFirst on slot %d that is %s", slot,
	    live ? "in use by another iteration" : "not temporary");
    }
    /* The engine reads and writes an iterator's slot without
     * following links. */
    if ((op == INST_DICT_FIRST || op == INST_DICT_NEXT) && linkSlots_ != nullptr
	    && linkSlots_[slot]) {
	return Fail(Fault::kStack, pc, "dict iteration in slot %d, which upvar,"
	    " nsupvar or variable links", slot);
    }
    if (live && (op == INST_DICT_DONE || op == INST_UNSET_SCALAR)
	    && Operand(s.iterTop, 0) != slot) {
	return Fail(Fault::kStack, pc, "ends the dict iteration in slot %d"
	    " before the newer one", slot);
    }
    if (live && op != INST_DICT_NEXT && op != INST_DICT_DONE
	    && op != INST_UNSET_SCALAR) {
	return Fail(Fault::kStack, pc, "instruction touches the dict"
	    " iterator in slot %d", slot);
    }
    return true;
}

bool Verifier::CheckAuxSlots(int pc, const State &s)
{
    int op = bytes_[pc];
    if (s.iterTop == kNone) {
	return true;
    }
    if (op == INST_FOREACH_START || op == INST_FOREACH_STEP) {
	int start = op == INST_FOREACH_START ? pc : s.foreachTop;
	const ForeachInfo *info = ForeachInfoAt(start);
	for (int i = 0; i < info->numLists; i++) {
	    for (int j = 0; j < info->varLists[i]->numVars; j++) {
		if (IsIteratorSlot(s, info->varLists[i]->varIndexes[j])) {
		    return Fail(Fault::kStack, pc, "foreach variable is a dict"
			    " iterator");
		}
	    }
	}
    }
    if (op == INST_DICT_UPDATE_START || op == INST_DICT_UPDATE_END) {
	const DictUpdateInfo *info = DictUpdateInfoAt(pc);
	for (int i = 0; i < info->length; i++) {
	    if (IsIteratorSlot(s, info->varIndices[i])) {
		return Fail(Fault::kStack, pc, "dict update variable is a dict"
			" iterator");
	    }
	}
    }
    return true;
}


} // namespace
} // namespace verify
} // namespace mervane
