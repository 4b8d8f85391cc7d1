// Planning a batch's outputs.

#include "engine/batchplan.h"

#include <map>

namespace {

std::string StemOf(const std::string &input)
{
    if (input == "-")
        return "stdin";
    std::string name = input;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.resize(dot);
    return name.empty() ? "output" : name;
}

} // namespace

std::string BatchOutputPath(const std::string &dir, const std::string &input, const FormatRow &format)
{
    std::string path = dir;
    if (path.empty() || path.back() != '/')
        path += '/';
    return path + StemOf(input) + "." + format.name;
}

std::vector<PlannedOutput> PlanOutputs(const std::string &dir, const std::vector<std::string> &inputs,
                                       const FormatRow &format)
{
    std::vector<PlannedOutput> outputs;
    std::map<std::string, std::size_t> firstWriter;
    outputs.reserve(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        std::string path = BatchOutputPath(dir, inputs[i], format);
        const std::size_t first = firstWriter.emplace(path, i).first->second;
        outputs.push_back({std::move(path), first});
    }
    return outputs;
}
