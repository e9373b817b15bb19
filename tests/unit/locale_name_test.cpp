/*
 * Checks how a locale's name is judged to mean UTF-8 or not. One test feeds fixed names to that
 * judgement; the other sets LC_ALL, LC_CTYPE and LANG and reads back which name is chosen. Those
 * variables belong to the whole process, so that test runs in a fixture that remembers the values
 * it first finds and puts them back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/locale_name.h"

namespace {

// Sets the variable (or, for null, unsets it).  Windows keeps no variable
// set to nothing: there an empty value unsets it, which the programs take
// as they take an empty one.
void put_env(const char* variable, const char* value) {
#ifdef _WIN32
    _putenv_s(variable, value ? value : "");
#else
    if (value) {
        setenv(variable, value, 1);
    } else {
        unsetenv(variable);
    }
#endif
}

// The character set is what stands between the dot and any @. It is compared whole, in either
// case, with the hyphen optional or an underscore: UTF-88 and utf8x fail, and so does en_US.@utf8,
// where nothing stands between the two. A bare UTF-8 or utf8 counts too.
TEST(LocaleName, NamesOfUtf8) {
    const struct {
        const char* name;
        bool utf8;
    } cases[] = {
        {"C.UTF-8", true},         {"en_US.utf8", true},       {"de_DE.UTF-8@euro", true},
        {"ja_JP.Utf-8", true},     {"sr_RS.UTF_8@latin", true}, {"UTF-8", true},
        {"utf8", true},            {"C", false},                {"POSIX", false},
        {"en_US", false},          {"en_US.ISO-8859-1", false}, {"ja_JP.eucJP", false},
        {"xx_XX.UTF-16", false},   {"xx.UTF-88", false},        {"xx.utf8x", false},
        {"xx.", false},            {"", false},                 {"de_DE@euro", false},
        {"en_US.@utf8", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::locale_name_utf8(c.name), c.utf8) << c.name;
    }
    EXPECT_FALSE(platform::locale_name_utf8(nullptr));
}

// Sets (or, for null, unsets) an environment variable for one test.
class Environment : public ::testing::Test {
protected:
    void set(const char* variable, const char* value) {
        // Only the first call for a variable saves it; a later case would otherwise save a test's
        // own value as the original. The text is copied because setenv may invalidate what getenv
        // returned.
        if (saved_.count(variable) == 0) {
            const char* old = std::getenv(variable);
            saved_[variable] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        put_env(variable, value);
    }
    void TearDown() override {
        for (const auto& [variable, value] : saved_) {
            put_env(variable.c_str(), value ? value->c_str() : nullptr);
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(Environment, FirstOfLcAllLcCtypeAndLangThatIsSet) {
    const struct {
        const char *all, *ctype, *lang, *name;
    } cases[] = {
        {"C.UTF-8", "C", "C", "C.UTF-8"},
        {nullptr, "en_US.utf8", "C", "en_US.utf8"},
        {"", "en_US.utf8", "C", "en_US.utf8"},
        {nullptr, nullptr, "ja_JP.eucJP", "ja_JP.eucJP"},
        {"", "", "de_DE.UTF-8", "de_DE.UTF-8"},
        {nullptr, nullptr, nullptr, nullptr},
        {"", "", "", nullptr},
    };
    // An empty variable is passed over like an unset one, and null comes back when none of the
    // three holds a name.
    for (const auto& c : cases) {
        set("LC_ALL", c.all);
        set("LC_CTYPE", c.ctype);
        set("LANG", c.lang);
        const char* name = platform::ctype_locale_name();
        if (c.name == nullptr) {
            EXPECT_EQ(name, nullptr);
        } else {
            ASSERT_NE(name, nullptr) << c.name;
            EXPECT_STREQ(name, c.name);
        }
    }
}

}  // namespace
