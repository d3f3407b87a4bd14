/*
 * loader_ship.cpp --
 *
 *	The loader is looked for beside the program: build/bin/dremlin has it
 *	in build/mervane1.4, an installed PREFIX/bin/dremlin in the package
 *	directory of the installation.
 */
#include "loader_ship.h"

#include "common/format.h"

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

bool IsPackageDirectory(const fs::path &dir)
{
    std::error_code code;
    return fs::is_regular_file(dir / "pkgIndex.tcl", code);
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
	if (IsPackageDirectory(options.loaderDir)) {
	    return options.loaderDir;
	}
	error = "no loader package in \"" + options.loaderDir + "\" (it has no pkgIndex.tcl)";
	return "";
    }
    std::string tried;
    for (const fs::path &candidate : LoaderCandidates()) {
	if (IsPackageDirectory(candidate)) {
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
    /* In a safe interpreter, which may not normalize names, the line
     * does nothing: the loader comes from its parent there. */
    return "catch {apply {{dir} {if {$dir ni $::auto_path} {set ::auto_path [linsert"
	   " $::auto_path 0 $dir]}}} [file normalize [file join [info script] " + up + "/lib]]}";
}

std::string ToolLoaderError()
{
    return std::string(dremlin::format::kDefaultLoaderError) + ": $err";
}

} // namespace dremlin::tool
