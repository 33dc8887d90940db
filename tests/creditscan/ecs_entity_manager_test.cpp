#include "creditscan/wrpl/packet/parser/ecs2/entity_manager.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using cs::ecs2::Component;
using cs::ecs2::Entity;
using cs::ecs2::EntityManager;
using cs::ecs2::EntityRef;
using cs::ecs2::NamedComponent;

EntityRef unit(std::optional<std::int32_t> uid) {
    auto e = std::make_shared<Entity>();
    e->Template = "unit";
    if (uid) {
        NamedComponent nc;
        nc.Name = "uid";
        nc.Comp = std::make_unique<Component>(Component{*uid, 1});
        e->Data.Components.push_back(std::move(nc));
    }
    return e;
}

constexpr std::uint64_t kGen1 = std::uint64_t{1} << 22;

TEST(EntityRegister, AddAndDestroyBookkeeping) {
    EntityManager m;
    auto a = unit(7);
    m.AddEntity(5, a, 10);
    EXPECT_EQ(m.LookupUid(7), a.get());
    EXPECT_EQ(m.LookupUid(7 | 0x800), a.get()) << "uids are masked to 11 bits";
    EXPECT_EQ(m.LookupUid(8), nullptr);
    EXPECT_EQ(m.Entities.at(5).get(), a.get());
    EXPECT_EQ(m.Created.at(a.get()), 10u);

    m.NoteDestroy(99, 11);  // never constructed
    EXPECT_EQ(m.DestroyCount, 1);
    EXPECT_EQ(m.UnknownDestroyCount, 1);
    EXPECT_TRUE(m.Destroyed.empty());

    m.NoteDestroy(5, 12);
    m.NoteDestroy(5, 13);
    EXPECT_EQ(m.DestroyCount, 3);
    EXPECT_EQ(m.UnknownDestroyCount, 1);
    EXPECT_EQ(m.Destroyed.at(a.get()), 12u) << "the first destruction is kept";

    // An entity without a uid is registered by id only.
    auto b = unit(std::nullopt);
    m.AddEntity(6, b, 14);
    EXPECT_EQ(m.Full.at(6).get(), b.get());
    EXPECT_EQ(m.Uid_lookup.size(), 1u);
    EXPECT_EQ(m.DuplicateCreationCount, 0);
}

TEST(EntityRegister, ReconstructionUnderTheSameIdCountsADuplicate) {
    EntityManager m;
    auto first = unit(7);
    auto second = unit(7);
    m.AddEntity(5, first, 1);
    m.AddEntity(5, first, 1);  // the same entity again is no duplicate
    EXPECT_EQ(m.DuplicateCreationCount, 0);
    m.AddEntity(5, second, 4);
    EXPECT_EQ(m.DuplicateCreationCount, 1);
    ASSERT_EQ(m.History.at(7).size(), 3u);
    EXPECT_EQ(m.History.at(7).back(), second.get());
}

// The seven conditions, one by one: each case breaks exactly one of them.
TEST(EntityRegister, CurrentLifeConditions) {
    // A clean life: uid 7 held by `e` (id 5), created at seq 3.
    auto build = [](EntityManager& m, EntityRef& e) {
        e = unit(7);
        m.AddEntity(5, e, 3);
    };
    {
        EntityManager m;
        EntityRef e;
        build(m, e);
        EXPECT_TRUE(m.CurrentLife(7, e.get(), 4));
        EXPECT_FALSE(m.CurrentLife(7, nullptr, 4)) << "1: no entity";
        EXPECT_FALSE(m.CurrentLife(7, e.get(), 3)) << "5: created by this packet";
        EXPECT_FALSE(m.CurrentLife(7, e.get(), 2)) << "5: created later";
    }
    {
        // 1: 2047 names no unit, even when an entity carries it.
        EntityManager m;
        auto e = unit(2047);
        m.AddEntity(5, e, 1);
        EXPECT_FALSE(m.CurrentLife(2047, e.get(), 9));
        EXPECT_FALSE(m.CurrentLife(0x7FF, e.get(), 9));
    }
    {
        // 2: the uid now points at another entity.
        EntityManager m;
        EntityRef e;
        build(m, e);
        m.AddEntity(6, unit(7), 3);
        EXPECT_FALSE(m.CurrentLife(7, e.get(), 9));
    }
    {
        // 3: another entity took the full id (it has no uid, so Uid_lookup still names e).
        EntityManager m;
        EntityRef e;
        build(m, e);
        m.AddEntity(5, unit(std::nullopt), 3);
        EXPECT_EQ(m.LookupUid(7), e.get());
        EXPECT_FALSE(m.CurrentLife(7, e.get(), 9));
    }
    {
        // 3: another generation took the index.
        EntityManager m;
        EntityRef e;
        build(m, e);
        m.AddEntity(5 + kGen1, unit(std::nullopt), 3);
        EXPECT_FALSE(m.CurrentLife(7, e.get(), 9));
    }
    {
        // 4: destroyed.
        EntityManager m;
        EntityRef e;
        build(m, e);
        m.NoteDestroy(5, 8);
        EXPECT_FALSE(m.CurrentLife(7, e.get(), 4)) << "destruction is not time-bound";
    }
    {
        // 6: the history's last holder is not the entity (the maps are public and can disagree).
        EntityManager m;
        EntityRef e;
        build(m, e);
        auto other = unit(7);
        m.History[7].push_back(other.get());
        EXPECT_FALSE(m.CurrentLife(7, e.get(), 9));
        m.History[7].clear();
        EXPECT_FALSE(m.CurrentLife(7, e.get(), 9));
    }
}

TEST(EntityRegister, CurrentLifeNeedsEveryEarlierHolderDestroyedBeforeTheNext) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> destroyFirstAt;  // seq of the first holder's destruction
        bool expected;
    };
    const Case cases[] = {
        {"first never destroyed", std::nullopt, false},
        {"destroyed in the packet that created the second", 5, false},
        {"destroyed after the second was created", 6, false},
        {"destroyed before the second was created", 4, true},
    };
    for (const Case& c : cases) {
        EntityManager m;
        auto first = unit(7);
        auto second = unit(7);
        m.AddEntity(1, first, 2);
        if (c.destroyFirstAt && *c.destroyFirstAt < 5) m.NoteDestroy(1, *c.destroyFirstAt);
        m.AddEntity(2, second, 5);
        if (c.destroyFirstAt && *c.destroyFirstAt >= 5) m.Destroyed[first.get()] = *c.destroyFirstAt;
        EXPECT_EQ(m.CurrentLife(7, second.get(), 9), c.expected) << c.name;
        EXPECT_FALSE(m.CurrentLife(7, first.get(), 9)) << c.name;
    }
}

TEST(EntityRegister, ReconstructedUnderTheSameIdLivesOnlyAfterTheFirstDied) {
    EntityManager m;
    auto first = unit(7);
    auto second = unit(7);
    m.AddEntity(5, first, 1);
    m.NoteDestroy(5, 2);
    m.AddEntity(5, second, 3);
    EXPECT_EQ(m.DuplicateCreationCount, 1);
    EXPECT_FALSE(m.CurrentLife(7, second.get(), 3));
    EXPECT_TRUE(m.CurrentLife(7, second.get(), 4));
    EXPECT_FALSE(m.CurrentLife(7, first.get(), 4));

    // Destroying the id now destroys the second.
    m.NoteDestroy(5, 6);
    EXPECT_FALSE(m.CurrentLife(7, second.get(), 7));
}

}  // namespace

namespace {

// Entities replaced under their id and uid are still the register's: their identity (used by
// the destruction and creation marks) is never taken by a later entity.
TEST(EntityRegister, ReplacedEntitiesKeepTheirIdentity) {
    EntityManager m;
    std::vector<const Entity*> seen;
    for (int i = 0; i < 50; ++i) {
        auto e = unit(7);
        seen.push_back(e.get());
        m.AddEntity(5, std::move(e), static_cast<std::uint64_t>(2 * i));
        m.NoteDestroy(5, static_cast<std::uint64_t>(2 * i + 1));
    }
    auto last = unit(7);
    m.AddEntity(5, last, 200);
    for (const Entity* e : seen) EXPECT_NE(e, last.get());
    EXPECT_FALSE(m.Destroyed.contains(last.get()));
    EXPECT_TRUE(m.CurrentLife(7, last.get(), 201));
    EXPECT_EQ(m.All.size(), 51u);
}

}  // namespace
