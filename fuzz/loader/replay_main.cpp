/*
 * replay_main.cpp --
 *
 *	Runs the loader fuzzer's target over files and directories of inputs
 *	without libFuzzer, so that every input that ever crashed is replayed
 *	by ctest in the ordinary build. Exits non-zero when no input was found;
 *	a crash ends the program as it would end the fuzzer.
 */
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static void CollectInputs(const std::string &path, std::vector<std::string> &out)
{
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
	return;
    }
    if (!S_ISDIR(info.st_mode)) {
	out.push_back(path);
	return;
    }
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr) {
	return;
    }
    while (struct dirent *entry = readdir(dir)) {
	if (entry->d_name[0] != '.') {
	    CollectInputs(path + "/" + entry->d_name, out);
	}
    }
    closedir(dir);
}

int main(int argc, char **argv)
{
    LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; i++) {
	CollectInputs(argv[i], inputs);
    }
    for (const std::string &path : inputs) {
	std::ifstream in(path, std::ios::binary);
	std::string data((std::istreambuf_iterator<char>(in)),
		std::istreambuf_iterator<char>());
	LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(data.data()),
		data.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
