/*
 * bench_main.cpp --
 *
 *	In-process figures of the compiler and the loader, each beside Tcl
 *	doing the same work in the same run:
 *
 *	compile/...	Compiler_CompileFile against Tcl compiling the top level
 *			and every procedure body of the same files;
 *	load/...	sourcing bytecode files (with every procedure ready to
 *			run) against sourcing the sources, plain and followed by
 *			the compilation of every procedure a first call does.
 *
 *	The work directory is prepared by run.tcl: the generated scripts
 *	gen/NAME.tcl with their bytecode files gen/NAME.zvb and the list of
 *	names gen/sizes.txt; tcllib-files.txt, the module files that compile,
 *	relative to the source tree; the two trees named by --tcllib and
 *	--compiled-tree.
 *
 *	dremlin_bench --work DIR --tcllib DIR --compiled-tree DIR
 *		      --mervane LIB [--scratch DIR] [--repetitions N] [benchmark flags]
 *	dremlin_bench ... --load-all KIND PACKAGE-LIST	(see LoadAll)
 *
 *	--scratch names the folder for the compiler's outputs (default WORK/out);
 *	run.tcl puts it in memory (/dev/shm) so that the disk does not count.
 *
 *	Run under callgrind, each load of load/tcllib/... writes the
 *	instructions it took to a dump of its own, labelled "load KIND
 *	PACKAGE" (bench/tcllib_instructions.tcl reads them): exact figures
 *	per package where times on a shared machine are not.
 */
#include "tcl_side.h"

#include "common/holders.h"
#include "common/tcl_internal.h"
#include "dremlin.h"

#include <benchmark/benchmark.h>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(label)
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Options {
    std::string work;
    std::string tcllib;
    std::string compiledTree;
    std::string mervane;
    std::string scratch;	/* Where compiled outputs go; default WORK/out. */
    int repetitions = 5;
    std::string loadAllKind;	/* --load-all KIND LIST, a mode of its own. */
    std::string loadAllList;
};
Options options;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void Fail(const std::string &what, Tcl_Interp *interp = nullptr)
{
    const char *info = interp ? Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY) : nullptr;
    std::fprintf(stderr, "dremlin_bench: %s%s%s\n", what.c_str(),
	    interp ? ": " : "", info ? info : interp ? Tcl_GetStringResult(interp) : "");
    std::exit(1);
}

std::string Eval(Tcl_Interp *interp, const std::string &script)
{
    if (Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL) != TCL_OK) {
	Fail("script failed: " + script.substr(0, 200), interp);
    }
    return Tcl_GetStringResult(interp);
}

/* A Tcl list element quoted for a script. */
std::string Quote(const std::string &text)
{
    dremlin::DString ds;
    Tcl_DStringAppendElement(ds.get(), text.c_str());
    return ds.value();
}

/* The interpreter that compiles: the package initialised on it. */
Tcl_Interp *CompilingInterp()
{
    static Tcl_Interp *interp = [] {
	Tcl_Interp *created = Tcl_CreateInterp();
	if (Tcl_Init(created) != TCL_OK || Dremlin_Init(created) != TCL_OK) {
	    Fail("cannot initialise the compiling interpreter", created);
	}
	/* Looking a channel up gives the interpreter its own references to
	 * the standard channels. */
	Tcl_GetChannel(created, "stdout", nullptr);
	return created;
    }();
    return interp;
}

std::vector<std::string> ReadLines(const std::string &path)
{
    std::ifstream in(path);
    if (!in) {
	Fail("cannot read " + path);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
	if (!line.empty()) {
	    lines.push_back(line);
	}
    }
    return lines;
}

// ---------------------------------------------------------------------
// Compilation.

/*
 * The scratch outputs of the compiler for inputs below base: the same
 * paths below the scratch folder, their folders made, as a compiled tree
 * lays out its files beside their sources. Every output in one folder
 * would make each write read a folder of all of them for the temporary
 * files that killed runs left (output_file.h), which no tree does.
 */
std::vector<std::string> ScratchOutputs(const std::vector<std::string> &files,
	const std::string &base)
{
    std::vector<std::string> outputs;
    for (const std::string &file : files) {
	std::filesystem::path output(options.scratch + "/" + file.substr(base.size() + 1)
		+ ".zvb");
	std::error_code code;
	std::filesystem::create_directories(output.parent_path(), code);
	outputs.push_back(output.string());
    }
    return outputs;
}

/* Compiler_CompileFile on each file: read, compile, write. */
void CompileWithDremlin(benchmark::State &state, std::vector<std::string> files,
	std::string base)
{
    Tcl_Interp *interp = CompilingInterp();
    std::vector<std::string> outputs = ScratchOutputs(files, base);
    long bodies = 0;
    for (auto _ : state) {
	bodies = 0;
	for (size_t i = 0; i < files.size(); i++) {
	    if (Compiler_CompileFile(interp, files[i].c_str(),
		    outputs[i].c_str(), nullptr) != TCL_OK) {
		Fail("compiling " + files[i], interp);
	    }
	    bodies += CompilerGetContext(interp)->numCompiledBodies;
	}
    }
    state.counters["bodies"] = static_cast<double>(bodies);
}

/* Compiler_CompileObj on each file read the way `source` reads it: no output. */
void CompileObjWithDremlin(benchmark::State &state, std::vector<std::string> files)
{
    Tcl_Interp *interp = CompilingInterp();
    for (auto _ : state) {
	for (const std::string &file : files) {
	    dremlin::ObjRef script = bench::ReadScript(interp, file);
	    if (!script || Compiler_CompileObj(interp, script.get()) != TCL_OK) {
		Fail("compiling " + file, interp);
	    }
	}
    }
}

/* Tcl's own compilation of the same files, read the same way. */
void CompileWithTcl(benchmark::State &state, std::vector<std::string> files)
{
    Tcl_Interp *interp = CompilingInterp();
    long bodies = 0;
    for (auto _ : state) {
	bodies = 0;
	for (const std::string &file : files) {
	    dremlin::ObjRef script = bench::ReadScript(interp, file);
	    if (!script) {
		Fail("reading " + file, interp);
	    }
	    bodies += bench::CompileLikeTcl(interp, script.get());
	}
    }
    state.counters["bodies"] = static_cast<double>(bodies);
}

// ---------------------------------------------------------------------
// Loading.

/*
 * The package registrations of a tree, gathered once: the ifneeded script
 * of every package Tcl finds with the tree first on auto_path, so that a
 * fresh interpreter knows them all without scanning for index files.
 */
struct Tree {
    std::string root;
    std::string registrations;
    std::vector<std::string> packages;	/* Those whose script is in the tree. */
};

Tree GatherTree(const std::string &root)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK) {
	Fail("Tcl_Init", interp);
    }
    Tree tree;
    tree.root = root;
    Eval(interp, "set auto_path [linsert $auto_path 0 " + Quote(root) + "]");
    Eval(interp, "catch {package require dremlin-bench-no-such-package}");
    tree.registrations = Eval(interp, R"(
	set script {}
	foreach name [lsort [package names]] {
	    foreach version [package versions $name] {
		append script [list package ifneeded $name $version \
			[package ifneeded $name $version]] \n
	    }
	}
	set script)");
    std::string inTree = Eval(interp, "set found {}\n"
	    "foreach name [lsort [package names]] {\n"
	    "  foreach version [package versions $name] {\n"
	    "    if {[string first " + Quote(root + "/") +
	    " [package ifneeded $name $version]] >= 0} {lappend found $name; break}\n"
	    "  }\n"
	    "}\n"
	    "set found");
    Tcl_Obj *list = Tcl_NewStringObj(inTree.c_str(), -1);
    Tcl_IncrRefCount(list);
    int count = 0;
    Tcl_Obj **elements = nullptr;
    Tcl_ListObjGetElements(nullptr, list, &count, &elements);
    for (int i = 0; i < count; i++) {
	tree.packages.push_back(Tcl_GetString(elements[i]));
    }
    Tcl_DecrRefCount(list);
    Tcl_DeleteInterp(interp);
    return tree;
}

/*
 * A fresh interpreter as an application starts with: Tcl initialised, the
 * tree's packages and the loader registered, and the procedures it already
 * has compiled, so that only what a load brings counts afterwards.
 */
Tcl_Interp *FreshInterp(const Tree &tree)
{
    Tcl_Interp *interp = Tcl_CreateInterp();
    if (Tcl_Init(interp) != TCL_OK) {
	Fail("Tcl_Init", interp);
    }
    Eval(interp, tree.registrations);
    Eval(interp, "package ifneeded mervane 1.4 [list load " + Quote(options.mervane) +
	    " Mervane]");
    bench::CompileUncompiledBodies(interp);
    return interp;
}

enum class LoadKind { Source, SourceAndProcs, CompiledAndProcs };

/* The kinds of load under the names that the figures give them. */
const std::pair<const char *, LoadKind> kLoadKinds[] = {
    {"source", LoadKind::Source},
    {"source+procs", LoadKind::SourceAndProcs},
    {"compiled+procs", LoadKind::CompiledAndProcs}};

std::string KindName(LoadKind kind)
{
    for (const auto &[name, each] : kLoadKinds) {
	if (each == kind) {
	    return name;
	}
    }
    return "";
}

/* Per package and kind, the fastest load seen, for the table of packages. */
std::map<std::string, std::map<LoadKind, double>> fastestLoad;

/* The message of the last load that failed. */
std::string loadError;

/*
 * Runs one load in a fresh interpreter; the seconds taken, or a negative
 * number on error, with the message in loadError.
 */
double TimedLoad(const Tree &tree, const std::string &script, LoadKind kind, int *procs = nullptr,
	const std::string &countLabel = std::string())
{
    Tcl_Interp *interp = FreshInterp(tree);
    if (!countLabel.empty()) {
	CALLGRIND_ZERO_STATS;
    }
    Clock::time_point start = Clock::now();
    int status = Tcl_EvalEx(interp, script.c_str(), -1, TCL_EVAL_GLOBAL);
    int compiled = 0;
    if (status == TCL_OK && kind != LoadKind::Source) {
	compiled = bench::CompileUncompiledBodies(interp);
    }
    double seconds = SecondsSince(start);
    if (!countLabel.empty()) {
	CALLGRIND_DUMP_STATS_AT(countLabel.c_str());
    }
    if (procs != nullptr) {
	*procs = compiled;
    }
    if (status != TCL_OK) {
	loadError = Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY)
		? Tcl_GetVar(interp, "errorInfo", TCL_GLOBAL_ONLY) : "";
    }
    Tcl_DeleteInterp(interp);
    return status == TCL_OK ? seconds : -1;
}

std::string FirstLine(const std::string &text)
{
    return text.substr(0, text.find('\n'));
}

const Tree &TreeFor(LoadKind kind)
{
    static Tree source = GatherTree(options.tcllib);
    static Tree compiled = GatherTree(options.compiledTree);
    return kind == LoadKind::CompiledAndProcs ? compiled : source;
}

/* The packages of the tree that load without error from both trees. */
const std::vector<std::string> &LoadablePackages()
{
    static std::vector<std::string> packages = [] {
	std::vector<std::string> found;
	std::ofstream skipped(options.work + "/load-skipped.txt");
	for (const std::string &name : TreeFor(LoadKind::Source).packages) {
	    std::string script = "package require " + Quote(name);
	    if (TimedLoad(TreeFor(LoadKind::Source), script, LoadKind::Source) < 0) {
		skipped << name << "\tsource\t" << FirstLine(loadError) << "\n";
	    } else if (TimedLoad(TreeFor(LoadKind::CompiledAndProcs), script,
		    LoadKind::CompiledAndProcs) < 0) {
		skipped << name << "\tcompiled\t" << FirstLine(loadError) << "\n";
	    } else {
		found.push_back(name);
	    }
	}
	return found;
    }();
    return packages;
}

void LoadTcllib(benchmark::State &state, LoadKind kind)
{
    const Tree &tree = TreeFor(kind);
    const std::vector<std::string> &packages = LoadablePackages();
    long procs = 0;
    for (auto _ : state) {
	double total = 0;
	procs = 0;
	for (const std::string &name : packages) {
	    int compiled = 0;
	    double seconds = TimedLoad(tree, "package require " + Quote(name), kind, &compiled,
		    "load " + KindName(kind) + " " + name);
	    if (seconds < 0) {
		Fail("loading package " + name + ": " + loadError);
	    }
	    total += seconds;
	    procs += compiled;
	    double &fastest = fastestLoad[name][kind];
	    fastest = fastest == 0 ? seconds : std::min(fastest, seconds);
	}
	state.SetIterationTime(total);
    }
    state.counters["packages"] = static_cast<double>(packages.size());
    state.counters["procs_compiled_after"] = static_cast<double>(procs);
}

/* Sourcing one file in a fresh interpreter. */
void LoadFile(benchmark::State &state, std::string file, LoadKind kind)
{
    const Tree &tree = TreeFor(LoadKind::Source);
    int procs = 0;
    for (auto _ : state) {
	double seconds = TimedLoad(tree, "source " + Quote(file), kind, &procs);
	if (seconds < 0) {
	    Fail("sourcing " + file + ": " + loadError);
	}
	state.SetIterationTime(seconds);
    }
    state.counters["procs_compiled_after"] = procs;
}

void WritePackageTable()
{
    if (fastestLoad.empty()) {
	return;
    }
    std::ofstream out(options.work + "/load-packages.tsv");
    out << "package\tsource\tsource+procs\tcompiled+procs\n";
    for (const auto &[name, byKind] : fastestLoad) {
	if (byKind.size() != 3) {
	    continue;
	}
	out << name << '\t' << byKind.at(LoadKind::Source) << '\t'
		<< byKind.at(LoadKind::SourceAndProcs) << '\t'
		<< byKind.at(LoadKind::CompiledAndProcs) << '\n';
    }
}

/* Peak resident memory of this process in kB, from /proc. */
long PeakResidentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
	if (line.rfind("VmHWM:", 0) == 0) {
	    return std::atol(line.c_str() + 6);
	}
    }
    return -1;
}

/*
 * --load-all KIND FILE: one interpreter requires every package named in
 * FILE (first column) from the tree of KIND, as an application using all
 * of them would, and prints how many loaded, how long it took and the
 * process's peak resident memory. Packages that cannot share one
 * interpreter with the others (version conflicts) are passed over the same
 * way for every kind. KIND "none" loads nothing: the memory of Tcl alone.
 */
int LoadAll(const std::string &kindName, const std::string &listFile)
{
    std::map<std::string, LoadKind> kinds(std::begin(kLoadKinds), std::end(kLoadKinds));
    kinds.emplace("none", LoadKind::Source);
    auto kind = kinds.find(kindName);
    if (kind == kinds.end()) {
	Fail("unknown load kind " + kindName);
    }
    std::string script = "set ::benchLoaded 0\n";
    if (kindName != "none") {
	for (const std::string &line : ReadLines(listFile)) {
	    std::string name = line.substr(0, line.find('\t'));
	    if (name != "package") {
		script += "if {![catch {package require " + Quote(name)
			+ "}]} {incr ::benchLoaded}\n";
	    }
	}
    }
    Tcl_Interp *interp = FreshInterp(TreeFor(kind->second));
    Clock::time_point start = Clock::now();
    Eval(interp, script);
    int procs = 0;
    if (kind->second != LoadKind::Source) {
	procs = bench::CompileUncompiledBodies(interp);
    }
    double seconds = SecondsSince(start);
    std::string loaded = Eval(interp, "set ::benchLoaded");
    std::printf("packages %s procs_compiled_after %d seconds %.6f peak_rss_kb %ld\n",
	    loaded.c_str(), procs, seconds, PeakResidentKb());
    return 0;
}

// ---------------------------------------------------------------------

/* The compile figures of files below base. */
void RegisterCompile(const std::string &name, const std::vector<std::string> &files,
	const std::string &base)
{
    int repetitions = options.repetitions;
    benchmark::RegisterBenchmark(("compile/" + name + "/tcl").c_str(), CompileWithTcl, files)
	    ->Unit(benchmark::kMillisecond)->Repetitions(repetitions);
    benchmark::RegisterBenchmark(("compile/" + name + "/dremlin").c_str(), CompileWithDremlin,
	    files, base)
	    ->Unit(benchmark::kMillisecond)->Repetitions(repetitions);
    benchmark::RegisterBenchmark(("compile/" + name + "/dremlin-no-output").c_str(),
	    CompileObjWithDremlin, files)
	    ->Unit(benchmark::kMillisecond)->Repetitions(repetitions);
}

void RegisterLoad(const std::string &name, const std::string &source, const std::string &compiled)
{
    for (const auto &[label, kind] : kLoadKinds) {
	const std::string &file = kind == LoadKind::CompiledAndProcs ? compiled : source;
	benchmark::RegisterBenchmark(("load/" + name + "/" + label).c_str(), LoadFile, file, kind)
		->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)
		->Repetitions(options.repetitions * 2);
    }
}

void RegisterAll()
{
    std::vector<std::string> tcllibFiles;
    for (const std::string &relative : ReadLines(options.work + "/tcllib-files.txt")) {
	tcllibFiles.push_back(options.tcllib + "/" + relative);
    }
    RegisterCompile("tcllib", tcllibFiles, options.tcllib);

    for (const std::string &stem : ReadLines(options.work + "/gen/sizes.txt")) {
	std::string base = options.work + "/gen/" + stem;
	RegisterCompile(stem, {base + ".tcl"}, options.work + "/gen");
	RegisterLoad(stem, base + ".tcl", base + ".zvb");
    }

    for (const auto &[label, kind] : kLoadKinds) {
	benchmark::RegisterBenchmark((std::string("load/tcllib/") + label).c_str(), LoadTcllib, kind)
		->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1)
		->Repetitions(options.repetitions);
    }
}

/* Takes this program's own options out of argv; the rest is Google Benchmark's. */
void ParseOptions(int *argc, char **argv)
{
    const std::pair<const char *, std::string *> named[] = {
	{"--work", &options.work}, {"--tcllib", &options.tcllib},
	{"--compiled-tree", &options.compiledTree}, {"--mervane", &options.mervane},
	{"--scratch", &options.scratch}};
    int kept = 1;
    for (int i = 1; i < *argc; i++) {
	bool taken = false;
	if (std::strcmp(argv[i], "--load-all") == 0 && i + 2 < *argc) {
	    options.loadAllKind = argv[++i];
	    options.loadAllList = argv[++i];
	    continue;
	}
	for (const auto &[flag, value] : named) {
	    if (std::strcmp(argv[i], flag) == 0 && i + 1 < *argc) {
		*value = argv[++i];
		taken = true;
	    }
	}
	if (!taken && std::strcmp(argv[i], "--repetitions") == 0 && i + 1 < *argc) {
	    options.repetitions = std::max(1, std::atoi(argv[++i]));
	    taken = true;
	}
	if (!taken) {
	    argv[kept++] = argv[i];
	}
    }
    *argc = kept;
    if (options.work.empty() || options.tcllib.empty() || options.compiledTree.empty()
	    || options.mervane.empty()) {
	Fail("usage: dremlin_bench --work DIR --tcllib DIR --compiled-tree DIR "
		"--mervane LIB [--scratch DIR] [--repetitions N] [benchmark flags]");
    }
    if (options.scratch.empty()) {
	options.scratch = options.work + "/out";
    }
}

} // namespace

int main(int argc, char **argv)
{
    Tcl_FindExecutable(argv[0]);
    ParseOptions(&argc, argv);
    /*
     * The standard channels are closed when the last interpreter holding
     * them goes; this one lives as long as the program, so that deleting
     * the fresh interpreters of the load figures leaves them open.
     */
    CompilingInterp();
    if (!options.loadAllKind.empty()) {
	return LoadAll(options.loadAllKind, options.loadAllList);
    }
    benchmark::Initialize(&argc, argv);
    RegisterAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    WritePackageTable();
    return 0;
}
