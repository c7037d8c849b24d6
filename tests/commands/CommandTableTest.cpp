// The command table's registration, the factory's lists and the warehouse's
// lookup with its "*" rows.

#include "commands/CommandTable.h"
#include "commands/CommandObjectFactory.h"
#include "commands/CommandObjectWarehouse.h"
#include "support/Commands.h"

#include <cctype>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>

namespace
{
SCP Answer(SCP packet)
{
    packet.Respond(STATUS_OK, false);
    return packet;
}
// The verb is read before Respond turns the packet into the answer; appended afterwards, it proves
// which handler ran and what verb it saw.
SCP AnswerWithVerb(SCP packet)
{
    const QString verb = packet.Verb();
    packet.Respond(STATUS_OK, false);
    packet.AppendArgString(verb);
    return packet;
}

// Rows at their real ids, with stand-in handlers.
void RegisterTestRows()
{
    // Add throws for an id already taken, so the rows may go in only once per process. Each test
    // that needs them calls this function, which lets the tests run alone or in any order.
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       CommandTable::Add(1, {"ACCESS", "GET", Answer, eAccessLockout, true});
                       CommandTable::Add(57, {"HELP", "*", AnswerWithVerb, eAccessUser, true});
                       CommandTable::Add(69, {"MOTOR", "GET", Answer, eAccessFactory, false});
                       CommandTable::Add(110, {"VERSION", "*", Answer, eAccessLockout, true});
                       CommandTable::Add(111, {"VERSION", "GET", Answer, eAccessLockout, true});
                       CommandTable::Add(134, {"MEAS", "DONE?", Answer, eAccessUser, true});
                       CommandTable::Add(137, {"MEAS", "INJECT", Answer, eAccessDeveloper, false});
                       CommandTable::Add(141, {"MEAS", "RUN", AnswerWithVerb, eAccessUser, false});
                       CommandTable::Add(142, {"MEAS", "*", AnswerWithVerb, eAccessUser, false});
                       CommandTable::Add(143, {"MEAS", "SET", Answer, eAccessUser, false});
                   });
}

// Built on first use and kept until the process ends, so located objects stay valid across the
// parameterized cases. Ids without a row yield nullptr from Manufacture and are skipped, which
// leaves only registered rows in the warehouse.
CommandObjectWarehouse* FilledWarehouse()
{
    RegisterTestRows();
    static CommandObjectWarehouse* warehouse = []
    {
        auto* w = new CommandObjectWarehouse();
        CommandObjectFactory* factory = CommandObjectFactory::Instance();
        for (int32_t id = 0; id < factory->NumCmdIds(); ++id)
        {
            if (AbstractCommandObject* object = factory->Manufacture(id))
                w->Store(object->Noun(), object->Verb(), object);
        }
        return w;
    }();
    return warehouse;
}

TEST(CommCommandTable, RefusesBadRows)
{
    RegisterTestRows();
    // The valid ids are 0 to 148, so -1 and 149 miss on either side, while 141 is in range but
    // already holds MEAS RUN.
    for (int32_t id : {-1, 149, 141})
        EXPECT_THROW(CommandTable::Add(id, {"X", "Y", Answer, eAccessUser, false}), STATUS_T) << id;
    // Id 0 is free, so the null handler is the only ground for refusal, and the check after it
    // shows that the failed Add left no row behind.
    EXPECT_THROW(CommandTable::Add(0, {"X", "Y", nullptr, eAccessUser, false}), STATUS_T);
    EXPECT_FALSE(CommandTable::Has(0));
}

TEST(CommCommandTable, ALentRowIsPutBack)
{
    RegisterTestRows();
    // Replace needs a row to replace: id 0 is in range but empty, and is refused just like the two
    // ids out of range.
    for (int32_t id : {-1, 149, 0})
        EXPECT_THROW(CommandTable::Replace(id, {"X", "Y", Answer, eAccessUser, false}), STATUS_T) << id;
    EXPECT_THROW(CommandTable::Replace(143, {"X", "Y", nullptr, eAccessUser, false}), STATUS_T);
    EXPECT_FALSE(CommandTable::Has(0));
    {
        // The two rows take over the first MEAS ids in order, 134 and 137, while 141 keeps its
        // own. The inner scope matters: the original rows come back when the lender is destroyed
        // at its end.
        const LentRows lent("MEAS", {{"TESTA", "RUN", Answer, eAccessUser, true},
                                     {"TESTB", "RUN", Answer, eAccessFactory, false}});
        EXPECT_STREQ(CommandTable::Row(134).noun, "TESTA");
        EXPECT_STREQ(CommandTable::Row(137).noun, "TESTB");
        EXPECT_EQ(CommandTable::Row(137).access, eAccessFactory);
        EXPECT_STREQ(CommandTable::Row(141).verb, "RUN");
    }
    EXPECT_STREQ(CommandTable::Row(134).verb, "DONE?");
    EXPECT_STREQ(CommandTable::Row(137).verb, "INJECT");
    EXPECT_EQ(CommandTable::Row(137).access, eAccessDeveloper);
    // A lender with too few rows lends none.
    EXPECT_THROW(LentRows("VERSION", {{"T1", "A", Answer, eAccessUser, true},
                                      {"T2", "A", Answer, eAccessUser, true},
                                      {"T3", "A", Answer, eAccessUser, true}}),
                 STATUS_T);
    // VERSION has two rows, 110 and 111, and three were asked for. The throw must come before any
    // row is swapped, since no lender then exists to put it back.
    EXPECT_STREQ(CommandTable::Row(110).noun, "VERSION");
}

TEST(CommCommandObjectFactory, ManufacturesRowsThatExist)
{
    RegisterTestRows();
    CommandObjectFactory* factory = CommandObjectFactory::Instance();
    EXPECT_EQ(factory->NumCmdIds(), 149);
    // The caller owns what Manufacture returns, hence the unique_ptr.
    std::unique_ptr<AbstractCommandObject> run(factory->Manufacture(141));
    ASSERT_TRUE(run);
    EXPECT_EQ(run->Noun(), "MEAS");
    EXPECT_EQ(run->Verb(), "RUN");
    EXPECT_EQ(run->Access(), eAccessUser);
    EXPECT_FALSE(run->LowPowerEnabled());
    EXPECT_EQ(factory->Manufacture(0), nullptr); // a noun not built in
    try
    {
        // An id past the end throws, whereas an id in range without a row gives nullptr, as the
        // check for id 0 shows.
        factory->Manufacture(149);
        FAIL();
    }
    catch (STATUS_T s)
    {
        EXPECT_EQ(s, STATUS_PARAM_BAD_KEY);
    }
}

TEST(CommCommandObjectFactory, NounsAndVerbsByLevel)
{
    RegisterTestRows();
    CommandObjectFactory* factory = CommandObjectFactory::Instance();
    // Lists are sorted, name a noun once and include the levels below: MOTOR needs factory level
    // and appears for developer. A noun counts even if its only row is "*", as HELP's does.
    EXPECT_EQ(factory->Nouns(eAccessLockout), (QStringList{"ACCESS", "VERSION"}));
    EXPECT_EQ(factory->Nouns(eAccessUser), (QStringList{"ACCESS", "HELP", "MEAS", "VERSION"}));
    EXPECT_EQ(factory->Nouns(eAccessDeveloper), (QStringList{"ACCESS", "HELP", "MEAS", "MOTOR", "VERSION"}));
    // The "*" row is not listed as a verb, and INJECT shows up only from developer level on.
    EXPECT_EQ(factory->Verbs(eAccessUser, "MEAS"), (QStringList{"DONE?", "RUN", "SET"}));
    EXPECT_EQ(factory->Verbs(eAccessDeveloper, "MEAS"), (QStringList{"DONE?", "INJECT", "RUN", "SET"}));
    EXPECT_TRUE(factory->Verbs(eAccessUser, "HELP").isEmpty());
    // Nouns are compared with case. An unknown noun, even one of 128 characters as below, gives an
    // empty list and does not throw.
    EXPECT_TRUE(factory->Verbs(eAccessUser, "meas").isEmpty());
    EXPECT_EQ(factory->Verbs(eAccessUser, "VERSION"), QStringList{"GET"});
    EXPECT_TRUE(factory->Verbs(eAccessDeveloper, QString(128, 'M')).isEmpty());
}

// One lookup and its expected result; an empty verb stands for a command sent with its noun alone.
struct LocateCase
{
    const char* noun;
    const char* verb;
    const char* found; // "noun-verb" of the object found, nullptr for STATUS_BAD_CMD
};

class CommLocateTest : public ::testing::TestWithParam<LocateCase>
{
};

TEST_P(CommLocateTest, Locates)
{
    const LocateCase& c = GetParam();
    CommandObjectWarehouse* warehouse = FilledWarehouse();
    // A failed lookup is reported by a throw, so FAIL marks the case where Locate returns at all.
    if (c.found == nullptr)
    {
        try
        {
            warehouse->Locate(c.noun, c.verb);
            FAIL() << c.noun << " " << c.verb;
        }
        catch (STATUS_T s)
        {
            EXPECT_EQ(s, STATUS_BAD_CMD);
        }
        return;
    }
    AbstractCommandObject* object = warehouse->Locate(c.noun, c.verb);
    EXPECT_EQ(object->Noun() + "-" + object->Verb(), QString(c.found));
}

// An empty verb finds the "*" row if the noun has one; ACCESS has none and is refused. An unknown
// verb is refused for MEAS and VERSION, which have named verbs beside "*", but HELP, with only its
// "*" row, accepts MEAS as a verb. The lower-case noun fails because the lookup does not fold
// case.
INSTANTIATE_TEST_SUITE_P(
    Warehouse, CommLocateTest,
    ::testing::Values(LocateCase{"MEAS", "RUN", "MEAS-RUN"}, LocateCase{"MEAS", "", "MEAS-*"},
                      LocateCase{"MEAS", "FOO", nullptr}, LocateCase{"HELP", "MEAS", "HELP-*"},
                      LocateCase{"HELP", "", "HELP-*"}, LocateCase{"VERSION", "FOO", nullptr},
                      LocateCase{"VERSION", "", "VERSION-*"}, LocateCase{"VERSION", "GET", "VERSION-GET"},
                      LocateCase{"ACCESS", "", nullptr}, LocateCase{"", "", nullptr},
                      LocateCase{"PARAM", "GET", nullptr}, LocateCase{"meas", "RUN", nullptr}),
    [](const ::testing::TestParamInfo<LocateCase>& info)
    {
        // GoogleTest accepts only letters, digits and underscores in these names and wants them
        // unique. The index settles the second point even where noun or verb is empty: the second
        // case becomes "1_MEAS_". The cast is needed because isalnum is undefined for negative
        // char values.
        std::string name = std::to_string(info.index) + "_" + info.param.noun + "_";
        for (const char* p = info.param.verb; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(CommCommandObjectWarehouse, StoreReplacesAndExecRunsHandler)
{
    CommandObjectWarehouse warehouse;
    // The two objects differ only in their handler. The address shows that the later Store won and
    // that the warehouse hands back the stored pointer itself, not a copy.
    AbstractCommandObject first("MEAS", "RUN", Answer, eAccessUser, false);
    AbstractCommandObject second("MEAS", "RUN", AnswerWithVerb, eAccessUser, false);
    warehouse.Store("MEAS", "RUN", &first);
    warehouse.Store("MEAS", "RUN", &second);
    AbstractCommandObject* found = warehouse.Locate("MEAS", "RUN");
    EXPECT_EQ(found, &second);
    // The trailing RUN can only come from the second handler, as the first answers with the status
    // alone. The lower-case input comes back in upper case.
    EXPECT_EQ(found->Exec(SCP("meas run 3")).GetFullSCP(), "MEAS 0x00 RUN");
}
} // namespace
