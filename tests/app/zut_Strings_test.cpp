// Localised strings: lookup and English fallback, language names, the preferred language,
// the menu bar in the interface language, and the completeness of every translated string
// list and menu in the program's resources.

#include "app/zut_Strings.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QStringList>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_App.h"
#include "app_test_support.h"
#include "kit/CP_Menu.h"
#include "media/MediaTypes.h"
#include "media/Resources.h"

namespace {

constexpr int16_t kLanguages[] = {0, 1, 3, 6, 8};

class LanguageTest : public testing::Test {
 protected:
  void SetUp() override { saved_ = gInterfaceLanguage; }
  void TearDown() override {
    gInterfaceLanguage = saved_;
    SetStringListReader({});
  }

 private:
  int16_t saved_ = -1;
};

TEST_F(LanguageTest, OffsetsOfTheFiveLanguages) {
  const std::pair<int32_t, int16_t> cases[] = {{0, 0},     {1, 2000}, {3, 6000}, {6, 8000},
                                               {8, 10000}, {2, 0},    {-1, 0},   {99, 0}};
  for (auto [language, offset] : cases) {
    EXPECT_EQ(LanguageResourceOffset(language), offset) << language;
    EXPECT_EQ(IsSupportedLanguage(language), offset != 0 || language == 0) << language;
  }
}

TEST_F(LanguageTest, TextsInEachLanguage) {
  struct Case {
    int16_t language;
    int16_t list, entry;
    const char* expected;
  };
  const Case cases[] = {
      {0, 1999, 13, "Don't Save"},
      {1, 1999, 13, "Ne pas enregistrer"},
      {3, 1999, 13, "Non salvare"},
      {6, 1999, 13, "No guardar"},
      {8, 1999, 13, "Não salvar"},
      {1, 1200, 85, "Aide"},
      {3, 1997, 1, "Errore imprevisto del programma."},
      {2, 1999, 4, "Cancel"},   // a language without resources reads English
      {-1, 1999, 4, "Cancel"},  // before the language is chosen
      {1, 1999, 0, ""},         // entries count from 1
      {1, 1999, 14, ""},        // past the end in both
      {1, 1200, 1, ""},         // an entry that no language has
      {1, 1201, 9, " "},        // an entry that is a single blank
  };
  for (const Case& k : cases) {
    gInterfaceLanguage = k.language;
    EXPECT_EQ(GetLocalizedString(k.list, k.entry), k.expected)
        << k.language << " " << k.list << "/" << k.entry;
  }
}

TEST_F(LanguageTest, MissingTranslationFallsBackToEnglish) {
  // English list 20000 has two entries; the French copy has only the second, and there is
  // no Italian copy at all.
  std::vector<int16_t> asked;
  SetStringListReader([&](int16_t list, int16_t entry) -> std::string {
    asked.push_back(list);
    if (list == 20000) return entry == 1 ? "Only English" : entry == 2 ? "Two" : "";
    if (list == 22000) return entry == 2 ? "Deux" : "";
    return "";
  });
  gInterfaceLanguage = 1;
  EXPECT_EQ(GetLocalizedString(20000, 1), "Only English");
  EXPECT_EQ(GetLocalizedString(20000, 2), "Deux");
  EXPECT_EQ(GetLocalizedString(20000, 3), "");
  gInterfaceLanguage = 3;
  EXPECT_EQ(GetLocalizedString(20000, 2), "Two");

  // A list whose copy number would lie beyond the resource numbers is read in English only,
  // never from a list whose number wrapped around.
  asked.clear();
  gInterfaceLanguage = 8;
  GetLocalizedString(30000, 1);
  EXPECT_EQ(asked, std::vector<int16_t>{30000});
}

TEST_F(LanguageTest, FallbackThroughTheRealResources) {
  // The French button list has every entry; the English one is what is left when the French
  // entry is empty, as for entries a list does not hold.
  gInterfaceLanguage = 1;
  EXPECT_EQ(media::GetIndString(3999, 3), "OK");
  EXPECT_EQ(GetLocalizedString(1999, 1), "Oui");
}

TEST_F(LanguageTest, LanguageNames) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, "English"},   {1, "Français"}, {3, "Italiano"}, {6, "Español"},
      {8, "Português"}, {2, ""},         {-1, ""},        {10000, ""}};
  for (int16_t ui : kLanguages) {
    gInterfaceLanguage = ui;
    for (auto [code, name] : cases) EXPECT_EQ(LanguageNameText(code), name) << ui << " " << code;
  }
}

TEST_F(LanguageTest, PreferredLanguageIsTheNextOneWhenChosen) {
  DisposePrefs();
  EXPECT_EQ(GetPreferredLanguage(), -1);
  gPrefs = new zut_Prefs("test", "prefs");
  gPrefs->Record().language = 3;
  gPrefs->Record().nextLanguage = -1;
  EXPECT_EQ(GetPreferredLanguage(), 3);
  gPrefs->Record().nextLanguage = 6;
  EXPECT_EQ(GetPreferredLanguage(), 6);
  gPrefs->Record().nextLanguage = 0;
  EXPECT_EQ(GetPreferredLanguage(), 0);
  DisposePrefs();
}

// ---------------------------------------------------------------------------------------------
// The menu bar in the interface language

class MenuLanguageTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    saved_ = gInterfaceLanguage;
  }
  void TearDown() override {
    gInterfaceLanguage = saved_;
    AppTest::TearDown();
  }

 private:
  int16_t saved_ = -1;
};

TEST_F(MenuLanguageTest, StoredLanguageChoosesTheMenus) {
  struct Case {
    int32_t language;
    std::vector<std::string> titles;
    const char* openItem;
  };
  const Case cases[] = {
      {1, {"&Fichier", "&Affichage", "&Réseau", "Fe&nêtre", "Aide"}, "&Ouvrir...\tCtrl+O"},
      {3, {"&File", "&Visualizza", "&Rete", "Fi&nestra", "Guida"}, "&Apri...\tCtrl+O"},
      {6, {"&Archivo", "&Ver", "&Red", "V&entana", "Ayuda"}, "&Abrir...\tCtrl+O"},
      {8, {"&Arquivo", "E&xibir", "&Rede", "&Janela", "Ajuda"}, "&Abrir...\tCtrl+O"},
      {0, {"&File", "&View", "&Network", "&Window", "Help"}, "&Open...\tCtrl+O"},
  };
  for (const Case& c : cases) {
    DisposePrefs();
    ASSERT_TRUE(GetOrCreatePrefs());
    gPrefs->Record().language = c.language;
    std::vector<std::string> titles;
    std::string openItem;
    TestApp app;
    app.quitAtTurn = 2;
    app.onTurn = [&](TestApp& a) {
      titles.clear();
      for (int i = 1; i <= a.GetMenuBar()->CountMenus(); ++i) {
        titles.push_back(a.GetMenuBar()->GetMenu(i)->GetTitle());
      }
      if (CP_MenuItem* item = a.GetMenuBar()->FindCommandItem(2)) openItem = item->text;
    };
    app.Run();
    EXPECT_EQ(gInterfaceLanguage, c.language);
    EXPECT_EQ(gPrefs->Record().language, c.language);  // kept, not replaced by the system's
    EXPECT_EQ(titles, c.titles) << c.language;
    EXPECT_EQ(openItem, c.openItem) << c.language;
  }
}

TEST_F(MenuLanguageTest, WithoutAStoredLanguageTheSystemsIsUsedOrEnglish) {
  DisposePrefs();
  ASSERT_TRUE(GetOrCreatePrefs());
  gPrefs->Record().language = -1;
  const int saves = gPrefs->GetSaveCount();
  TestApp app;
  app.quitAtTurn = 2;
  app.Run();
  const int32_t system = SystemLanguageCode();
  const int32_t expected = IsSupportedLanguage(system) ? system : 0;
  EXPECT_EQ(gPrefs->Record().language, expected);
  EXPECT_EQ(gInterfaceLanguage, expected);
  EXPECT_GT(gPrefs->GetSaveCount(), saves);  // the choice is stored
}

// ---------------------------------------------------------------------------------------------
// Completeness of the translations

std::set<int> ResourceIds(const char* folder, const char* suffix) {
  std::set<int> ids;
  const QStringList names = QDir(QString(":/bundle/") + folder).entryList(QDir::Files);
  for (const QString& name : names) {
    if (!name.endsWith(suffix)) continue;
    bool ok = false;
    const int id = name.chopped(static_cast<int>(strlen(suffix))).toInt(&ok);
    if (ok) ids.insert(id);
  }
  return ids;
}

// English resources are numbered below the first translation's distance.
bool IsEnglishId(int id) { return id > 0 && id < 2000; }

int CountLines(int16_t list) {
  std::string bytes;
  if (media::GetResourceBytes(media::MakeFourCC("STR#"), list, bytes) != media::noErr) return -1;
  int lines = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\n'));
  if (!bytes.empty() && bytes.back() != '\n') ++lines;
  return lines;
}

// The placeholders and format codes of a text, which every translation must keep.
std::multiset<std::string> Markers(const std::string& text) {
  // ^1..^4, ^n, ^p, %s, %d, %u, and a tab that runs to the end of the text (a key equivalent).
  std::multiset<std::string> found;
  for (size_t i = 0; i < text.size(); ++i) {
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    if ((text[i] == '^' && next != '\0' && std::strchr("1234np", next) != nullptr) ||
        (text[i] == '%' && next != '\0' && std::strchr("sdu", next) != nullptr)) {
      found.insert(text.substr(i, 2));
      ++i;
    } else if (text[i] == '\t' && text.find('\n', i) == std::string::npos) {
      found.insert(text.substr(i));
      break;
    }
  }
  return found;
}

TEST(Translations, EveryStringListHasAllFiveLanguagesComplete) {
  const std::set<int> ids = ResourceIds("strings", ".txt");
  std::vector<int> english;
  for (int id : ids) {
    if (IsEnglishId(id)) english.push_back(id);
  }
  // At least the lists of the alerts and the foundation.
  for (int id : {1200, 1201, 1202, 1203, 1210, 1301, 1997, 1998, 1999}) {
    EXPECT_TRUE(ids.count(id)) << id;
  }
  for (int id : english) {
    const auto base = static_cast<int16_t>(id);
    const int lines = CountLines(base);
    int englishEntries = 0;
    for (int n = 1; n <= lines; ++n) englishEntries += !media::GetIndString(base, n).empty();
    for (int16_t language : {1, 3, 6, 8}) {
      const auto copy = static_cast<int16_t>(id + LanguageResourceOffset(language));
      ASSERT_TRUE(ids.count(copy)) << "list " << id << " has no copy " << copy;
      EXPECT_LE(CountLines(copy), lines) << copy << " holds entries English lacks";
      int entries = 0, same = 0;
      for (int n = 1; n <= lines; ++n) {
        const std::string en = media::GetIndString(base, static_cast<int16_t>(n));
        const std::string tr = media::GetIndString(copy, static_cast<int16_t>(n));
        entries += !tr.empty();
        EXPECT_EQ(en.empty(), tr.empty()) << copy << " entry " << n;
        EXPECT_EQ(Markers(en), Markers(tr)) << copy << " entry " << n << ": " << tr;
        same += !en.empty() && en == tr;
      }
      EXPECT_EQ(entries, englishEntries) << "entry count of list " << copy;
      // A copy of English is no translation; only the file names on disk stay as they are.
      if (id != 1301 && englishEntries > 3) {
        EXPECT_LT(same, englishEntries) << copy << " is a copy of English";
      }
    }
  }
}

TEST(Translations, EveryMenuHasAllFiveLanguagesWithTheSameCommands) {
  const std::set<int> ids = ResourceIds("menus", ".menu");
  for (int id : {128, 134, 135, 151}) EXPECT_TRUE(ids.count(id)) << id;
  for (int id : ids) {
    if (!IsEnglishId(id)) continue;
    std::string text;
    ASSERT_EQ(media::GetResourceBytes(media::MakeFourCC("MENU"), static_cast<int16_t>(id), text),
              media::noErr);
    std::vector<CP_Menu> english;
    ASSERT_EQ(ParseMenuResource(text, english), media::noErr) << id;
    for (int16_t language : {1, 3, 6, 8}) {
      const int copyId = id + LanguageResourceOffset(language);
      ASSERT_TRUE(ids.count(copyId)) << "menu " << id << " has no copy " << copyId;
      ASSERT_EQ(
          media::GetResourceBytes(media::MakeFourCC("MENU"), static_cast<int16_t>(copyId), text),
          media::noErr);
      std::vector<CP_Menu> copy;
      std::string error;
      ASSERT_EQ(ParseMenuResource(text, copy, &error), media::noErr) << copyId << ": " << error;
      ASSERT_EQ(copy.size(), english.size()) << copyId;
      for (size_t m = 0; m < english.size(); ++m) {
        EXPECT_EQ(copy[m].GetId(), english[m].GetId()) << copyId;
        EXPECT_FALSE(copy[m].GetTitle().empty()) << copyId;
        ASSERT_EQ(copy[m].CountItems(), english[m].CountItems()) << copyId;
        for (int i = 1; i <= english[m].CountItems(); ++i) {
          const CP_MenuItem& en = *english[m].GetItem(i);
          const CP_MenuItem& tr = *copy[m].GetItem(i);
          EXPECT_EQ(tr.command, en.command) << copyId << " item " << i;
          EXPECT_EQ(tr.separator, en.separator) << copyId << " item " << i;
          EXPECT_EQ(tr.submenuId, en.submenuId) << copyId << " item " << i;
          EXPECT_EQ(tr.text.empty(), en.text.empty()) << copyId << " item " << i;
          std::string enLabel, enKey, trLabel, trKey;
          SplitMenuText(en.text, enLabel, enKey);
          SplitMenuText(tr.text, trLabel, trKey);
          EXPECT_EQ(trKey, enKey) << copyId << " item " << i;
        }
      }
    }
  }
}

// Within one menu, or the menu bar's titles, two mnemonics on one letter would make the key
// reach only the first.
TEST(Translations, MnemonicsAreUniqueWithinEachMenu) {
  auto mnemonic = [](const std::string& text) -> std::string {
    const size_t at = text.find('&');
    if (at == std::string::npos || at + 1 >= text.size()) return {};
    return QString::fromStdString(text.substr(at + 1)).left(1).toLower().toStdString();
  };
  for (int16_t language : kLanguages) {
    CP_MenuBar bar;
    ASSERT_EQ(bar.BuildFromResource(128, LanguageResourceOffset(language)), media::noErr);
    for (int16_t id : {134, 135}) {
      CP_MenuBar extra;
      ASSERT_EQ(extra.BuildFromResource(id, LanguageResourceOffset(language)), media::noErr);
      bar.AppendMenu(*extra.GetMenu(1));
    }
    std::set<std::string> titles;
    for (int i = 1; i <= bar.CountMenus(); ++i) {
      const CP_Menu& menu = *bar.GetMenu(i);
      // The Help menu's title is replaced at run time by a text without mnemonic.
      if (menu.GetId() != 135) {
        const std::string t = mnemonic(menu.GetTitle());
        if (!t.empty()) {
          EXPECT_TRUE(titles.insert(t).second) << language << " " << menu.GetTitle();
        }
      }
      std::set<std::string> items;
      for (const CP_MenuItem& item : menu.Items()) {
        const std::string k = mnemonic(item.text);
        if (!k.empty()) {
          EXPECT_TRUE(items.insert(k).second) << language << " " << item.text;
        }
      }
    }
  }
}

}  // namespace
