/*
 * loader_ship.cpp --
 *
 *	The loader is looked for beside the program: build/bin/dremlin has it
 *	in build/mervane1.4, an installed PREFIX/bin/dremlin in the package
 *	directory of the installation.
 */
#include "loader_ship.h"

#include "common/format.h"
#include "common/holders.h"

#include <tcl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace dremlin::tool {

namespace {

std::string PackageDirectoryName()
{
    return std::string(dremlin::format::kLoaderPackage) + dremlin::format::kLoaderVersion;
}

/* The package and version that --with-loader ships: "mervane 1.4". */
std::string PackageAndVersion()
{
    return std::string(dremlin::format::kLoaderPackage) + " " + dremlin::format::kLoaderVersion;
}

/* Why dir is not the loader package of this version, or empty when it
 * is: its pkgIndex.tcl, sourced with $dir set as Tcl's package search
 * does, must register that version of the loader. */
std::string NotTheLoader(const fs::path &dir)
{
    std::error_code code;
    fs::path index = dir / "pkgIndex.tcl";
    if (!fs::is_regular_file(index, code)) {
	return "it has no pkgIndex.tcl";
    }
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_SetVar(interp, "dir", dir.c_str(), TCL_GLOBAL_ONLY);
    dremlin::ObjRef source(Tcl_NewListObj(0, nullptr));
    Tcl_ListObjAppendElement(nullptr, source.get(), Tcl_NewStringObj("source", -1));
    Tcl_ListObjAppendElement(nullptr, source.get(), Tcl_NewStringObj(index.c_str(), -1));
    std::string found;
    if (Tcl_EvalObjEx(interp, source.get(), TCL_EVAL_GLOBAL) == TCL_OK
	    && Tcl_Eval(interp, ("package ifneeded " + PackageAndVersion()).c_str()) == TCL_OK) {
	found = Tcl_GetStringResult(interp);
    }
    Tcl_DeleteInterp(interp);
    return found.empty() ? "its pkgIndex.tcl provides no " + PackageAndVersion() : "";
}

/* Where the loader package would be for this program. */
std::vector<fs::path> LoaderCandidates()
{
    std::error_code code;
    fs::path program = fs::read_symlink("/proc/self/exe", code);
    if (code) {
	return {};
    }
    fs::path prefix = program.parent_path().parent_path();
    std::vector<fs::path> candidates = {prefix / PackageDirectoryName()};
#ifdef DREMLIN_INSTALLED_PACKAGE_DIR
    candidates.push_back(prefix / DREMLIN_INSTALLED_PACKAGE_DIR / PackageDirectoryName());
#endif
    return candidates;
}

} // namespace

std::string LoaderPackagePath()
{
    return "lib/" + PackageDirectoryName();
}

std::string FindLoaderPackage(const Options &options, std::string &error)
{
    if (!options.loaderDir.empty()) {
	std::string why = NotTheLoader(options.loaderDir);
	if (why.empty()) {
	    return options.loaderDir;
	}
	error = "\"" + options.loaderDir + "\" is not the loader package " + PackageAndVersion()
		+ ": " + why;
	return "";
    }
    std::string tried;
    for (const fs::path &candidate : LoaderCandidates()) {
	if (NotTheLoader(candidate).empty()) {
	    return candidate.string();
	}
	tried += (tried.empty() ? "" : ", ") + candidate.string();
    }
    error = "cannot find the loader package " + PackageDirectoryName() + " (looked in "
	    + tried + "); name its directory with --loader-dir DIR";
    return "";
}

std::string LoaderPathLine(int depth)
{
    /* [file join SCRIPT ..] normalized is the script's directory, found
     * through the script's own symbolic link, if it is one: a start
     * script linked from elsewhere still finds its tree. */
    std::string up = "..";
    for (int i = 0; i < depth; i++) {
	up += "/..";
    }
    /* The directory goes to the front of auto_path, and a trace puts it
     * back (at the end) whenever the application sets auto_path without
     * it: the interpreters the application makes later, such as those of
     * safe::interpCreate, whose package path is the parent's auto_path,
     * find the loader too. The trace is added once per interpreter. In a
     * safe interpreter, which may not normalize names, the line does
     * nothing: the loader comes from its parent there. */
    return "catch {apply {{dir} {if {$dir ni $::auto_path} {set ::auto_path [linsert"
	   " $::auto_path 0 $dir]}; set keep [list apply {{dir args} {if {$dir ni"
	   " $::auto_path} {lappend ::auto_path $dir}}} $dir]; if {[list write $keep] ni"
	   " [trace info variable ::auto_path]} {trace add variable ::auto_path write $keep}}}"
	   " [file normalize [file join [info script] " + up + "/lib]]}";
}

std::string IndexLoaderGuardLine()
{
    /* Tcl's package search sources every pkgIndex.tcl on auto_path, and
     * this one requires the loader: when the search that sources it is
     * itself looking for the loader, that request would source this file
     * again, and so on until Tcl gives up, printing an error for each
     * level. The first compiled index to require the loader marks the
     * search it starts; a compiled index sourced by that search returns
     * at once, so the search goes on to the loader's own index. */
    std::string request = "package require " + PackageAndVersion();
    return "if {[package provide " + std::string(dremlin::format::kLoaderPackage)
	   + "] eq {}} {if {[info exists ::tcl::DremlinIndexLoaderSearch]} return;"
	   " set ::tcl::DremlinIndexLoaderSearch 1; catch {" + request + "};"
	   " unset ::tcl::DremlinIndexLoaderSearch}";
}

std::string ToolLoaderError()
{
    return std::string(dremlin::format::kDefaultLoaderError) + ": $err";
}

} // namespace dremlin::tool
