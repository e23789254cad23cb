// The texts of varnelo-cli for the user, apart from the parsing they
// describe.
#pragma once

#include <string>

namespace cli {

std::string UsageText();
// What follows a usage error's message.
std::string UsageHint();
std::string HelpText(const std::string& topic);
std::string VersionText();

} // namespace cli
