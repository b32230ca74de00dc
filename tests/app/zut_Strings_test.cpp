// Localised strings: lookup and English fallback, language names, the preferred language,
// the menu bar in the interface language, and the completeness of every translated string
// list and menu in the program's resources.

#include "app/zut_Strings.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>
#include <QtCore/QTemporaryDir>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/dk_PreferencesFile.h"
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
      {1, 1200, 85, "Ai&de"},
      {3, 1997, 1, "Errore imprevisto del programma."},
      {2, 1999, 4, "Cancel"},   // a language without resources reads English
      {-1, 1999, 4, "Cancel"},  // before the language is chosen
      {1, 1999, 0, ""},         // entries count from 1
      {1, 1999, 15, ""},        // past the end in both
      {1, 1200, 40, ""},        // an entry that no language has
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
      {1,
       {"&Fichier", "&Édition", "&Affichage", "A&ller", "&Présentation", "&Image", "&Ciné",
        "&Marques", "&Réseau", "Ai&de", "Fe&nêtre"},
       "&Ouvrir...\tCtrl+O"},
      {3,
       {"&File", "M&odifica", "&Visualizza", "V&ai", "&Presentazione", "&Immagine", "&Cine",
        "&Marcature", "&Rete", "&Guida", "Fi&nestra"},
       "&Apri...\tCtrl+O"},
      {6,
       {"&Archivo", "E&dición", "&Ver", "&Navegar", "&Presentación", "&Imagen", "&Modo cine",
        "Marca&s", "&Red", "A&yuda", "V&entana"},
       "&Abrir...\tCtrl+O"},
      {8,
       {"&Arquivo", "&Editar", "E&xibir", "&Navegar", "A&presentação", "&Imagem", "&Modo cine",
        "Marca&s", "&Rede", "Aj&uda", "&Janela"},
       "&Abrir...\tCtrl+O"},
      {0,
       {"&File", "&Edit", "&View", "&Go", "&Display", "&Image", "&Cine", "&Marks", "&Network",
        "&Help", "&Window"},
       "&Open...\tCtrl+O"},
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

// A first start makes its preferences, with their default presets and summary fields, before
// it has chosen the interface language: once it has, those take its names, and a later start
// in another language keeps them as they are.
TEST_F(MenuLanguageTest, AFirstStartNamesItsDefaultPresetsInTheLanguageItChooses) {
  DisposePrefs();
  gInterfaceLanguage = -1;
  QTemporaryDir config;
  ASSERT_TRUE(config.isValid());
  SetPreferencesFolder(config.path().toStdString());
  ASSERT_TRUE(GetOrCreatePrefs());
  ASSERT_FALSE(gPrefs->LevelPresets().empty());
  EXPECT_STREQ(gPrefs->LevelPresets()[0].name, "CT: Abdomen");
  // The user's own name for the second preset stays.
  std::vector<LevelPreset> presets = gPrefs->LevelPresets();
  std::strcpy(presets[1].name, "Os");
  gPrefs->SetLevelPresets(presets);
  gPrefs->Record().language = 1;  // the system's, as the first start finds it
  const int saves = gPrefs->GetSaveCount();
  {
    TestApp app;
    app.quitAtTurn = 2;
    app.Run();
  }
  EXPECT_EQ(gInterfaceLanguage, 1);
  EXPECT_STREQ(gPrefs->LevelPresets()[0].name, "CT\u00a0: Abdomen");
  EXPECT_STREQ(gPrefs->LevelPresets()[1].name, "Os");
  EXPECT_STREQ(gPrefs->SummaryFields()[0].name, "Nom du patient");
  EXPECT_GT(gPrefs->GetSaveCount(), saves);
  // The next start reads them from the file and keeps them, whatever its language.
  DisposePrefs();
  ASSERT_TRUE(GetOrCreatePrefs());
  gPrefs->Record().language = 3;
  {
    TestApp app;
    app.quitAtTurn = 2;
    app.Run();
  }
  EXPECT_STREQ(gPrefs->LevelPresets()[0].name, "CT\u00a0: Abdomen");
  EXPECT_STREQ(gPrefs->SummaryFields()[0].name, "Nom du patient");
  DisposePrefs();
  SetPreferencesFolder("");
}

// The keyboard letter that '&' marks in a menu text, lower-cased; empty when there is none.
// "&&" is a literal ampersand.
std::string KeyboardLetter(const std::string& text) {
  const QString q = QString::fromStdString(text);
  for (qsizetype i = 0; i + 1 < q.size(); ++i) {
    if (q[i] != '&') continue;
    if (q[i + 1] == '&') {
      ++i;
      continue;
    }
    return q.mid(i + 1, 1).toLower().toStdString();
  }
  return {};
}

TEST(KeyboardLetter, MarkedLetterOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"&File", "f"}, {"Ai&de", "d"}, {"&Écran", "é"},   {"Save && &Quit", "q"},
      {"R&&D", ""},   {"Plain", ""},  {"Trailing&", ""}, {"Fe&nêtre\tCtrl+N", "n"},
  };
  for (auto [text, letter] : cases) EXPECT_EQ(KeyboardLetter(text), letter) << text;
}

// Two items of one menu, or two menu-bar titles, on one letter would make the key reach only
// the first. The Help title and the file-information item are replaced while the program runs,
// so the menus are checked as the running program holds them, in both states of the item.
TEST_F(MenuLanguageTest, KeyboardLettersAreUniqueAfterTheRunTimeTexts) {
  struct Snapshot {
    std::vector<CP_Menu> menus;  // the bar's menus, then the submenus their items open
    std::string helpTitle;
    std::string fileInfoItem;
    int bar = 0;
  };
  for (int16_t language : kLanguages) {
    DisposePrefs();
    ASSERT_TRUE(GetOrCreatePrefs());
    gPrefs->Record().language = language;
    std::vector<Snapshot> states;
    TestApp app;
    app.quitAtTurn = 2;
    app.onTurn = [&](TestApp& a) {
      if (!states.empty()) return;
      for (bool floaterShown : {true, false}) {
        a.SetFileInfoMenuText(floaterShown);
        CP_MenuBar& bar = *a.GetMenuBar();
        Snapshot snap;
        snap.bar = bar.CountMenus();
        for (int i = 1; i <= bar.CountMenus(); ++i) snap.menus.push_back(*bar.GetMenu(i));
        for (int i = 1; i <= bar.CountMenus(); ++i) {
          for (const CP_MenuItem& item : bar.GetMenu(i)->Items()) {
            if (item.submenuId == 0) continue;
            if (CP_Menu* sub = bar.FindMenu(item.submenuId)) snap.menus.push_back(*sub);
          }
        }
        if (CP_Menu* help = bar.FindMenu(135)) snap.helpTitle = help->GetTitle();
        if (CP_MenuItem* item = bar.FindCommandItem(1502)) snap.fileInfoItem = item->text;
        states.push_back(std::move(snap));
      }
    };
    app.Run();
    ASSERT_EQ(states.size(), 2u) << language;

    if (language == 0) {
      EXPECT_EQ(states[0].fileInfoItem, "Hide File &Info\tCtrl+I");
      EXPECT_EQ(states[1].fileInfoItem, "Show File &Info\tCtrl+I");
      EXPECT_EQ(states[0].helpTitle, "&Help");
    }
    EXPECT_NE(states[0].fileInfoItem, states[1].fileInfoItem) << language;
    for (const Snapshot& snap : states) {
      EXPECT_NE(KeyboardLetter(snap.helpTitle), "") << language << " " << snap.helpTitle;
      EXPECT_NE(KeyboardLetter(snap.fileInfoItem), "") << language << " " << snap.fileInfoItem;
      std::string label, key;
      SplitMenuText(snap.fileInfoItem, label, key);
      EXPECT_EQ(key, "Ctrl+I") << language;

      std::set<std::string> titles;
      for (int i = 0; i < snap.bar; ++i) {
        const std::string t = KeyboardLetter(snap.menus[i].GetTitle());
        if (!t.empty()) {
          EXPECT_TRUE(titles.insert(t).second) << language << " " << snap.menus[i].GetTitle();
        }
      }
      for (const CP_Menu& menu : snap.menus) {
        std::set<std::string> items;
        for (const CP_MenuItem& item : menu.Items()) {
          const std::string k = KeyboardLetter(item.text);
          if (!k.empty()) {
            EXPECT_TRUE(items.insert(k).second) << language << " " << item.text;
          }
        }
      }
    }
  }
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

// Every text of a list or menu beside its English original, for one translation.
struct TextPair {
  std::string where;
  std::string english;
  std::string translated;
};

std::vector<TextPair> TranslatedTexts(int16_t language) {
  std::vector<TextPair> pairs;
  for (int id : ResourceIds("strings", ".txt")) {
    if (!IsEnglishId(id)) continue;
    const auto base = static_cast<int16_t>(id);
    const auto copy = static_cast<int16_t>(id + LanguageResourceOffset(language));
    const int lines = CountLines(base);
    for (int n = 1; n <= lines; ++n) {
      pairs.push_back({std::to_string(copy) + "/" + std::to_string(n),
                       media::GetIndString(base, static_cast<int16_t>(n)),
                       media::GetIndString(copy, static_cast<int16_t>(n))});
    }
  }
  for (int id : ResourceIds("menus", ".menu")) {
    if (!IsEnglishId(id)) continue;
    const int copyId = id + LanguageResourceOffset(language);
    std::string enText, trText;
    std::vector<CP_Menu> english, copy;
    if (media::GetResourceBytes(media::MakeFourCC("MENU"), static_cast<int16_t>(id), enText) !=
            media::noErr ||
        media::GetResourceBytes(media::MakeFourCC("MENU"), static_cast<int16_t>(copyId), trText) !=
            media::noErr ||
        ParseMenuResource(enText, english) != media::noErr ||
        ParseMenuResource(trText, copy) != media::noErr) {
      ADD_FAILURE() << "menu " << copyId;
      continue;
    }
    for (size_t m = 0; m < english.size() && m < copy.size(); ++m) {
      const std::string where = "menu " + std::to_string(copyId);
      pairs.push_back({where, english[m].GetTitle(), copy[m].GetTitle()});
      for (int i = 1; i <= english[m].CountItems() && i <= copy[m].CountItems(); ++i) {
        pairs.push_back({where + " item " + std::to_string(i), english[m].GetItem(i)->text,
                         copy[m].GetItem(i)->text});
      }
    }
  }
  return pairs;
}

std::string Lower(const std::string& text) {
  return QString::fromStdString(text).toLower().toStdString();
}

// A word of `text` (both lower-cased) that starts with `stem`.
bool HasWordStartingWith(const std::string& text, const std::string& stem) {
  const QString t = QString::fromStdString(text);
  const QString w = QString::fromStdString(stem);
  for (qsizetype at = t.indexOf(w); at >= 0; at = t.indexOf(w, at + 1)) {
    if (at == 0 || !t[at - 1].isLetter()) return true;
  }
  return false;
}

// The "|"-separated parts of a text.
std::vector<std::string> Alternatives(const std::string& text) {
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t bar = text.find('|', from);
    parts.push_back(text.substr(from, bar - from));
    if (bar == std::string::npos) return parts;
    from = bar + 1;
  }
}

// The clinical terms of resources/strings/GLOSSARY.md that have one fixed form: wherever the
// English text uses the term, each translation uses the chosen word and none of the words
// that mislead a reader of that language.
TEST(Translations, GlossaryTermsAreUsedAsChosen) {
  struct Term {
    const char* english;  // lower case, as found in the English text
    // French, Italian, Spanish, Portuguese; lower case, start of a word; "|" parts are its
    // forms (singular, plural).
    const char* chosen[4];
    // Misleading words, in any language but one whose chosen word starts with them
    // (Italian "filmato" is the right word for a movie, "film" the wrong one elsewhere).
    std::vector<std::string> never;
    // English texts holding this are another term's (a DICOM sequence item is no stack); "|"
    // parts are several such texts.
    const char* unless = nullptr;
  };
  const Term terms[] = {
      {"movie", {"vidéo", "filmat", "vídeo", "vídeo"}, {"film", "pellicol", "películ", "filme"}},
      {"echo", {"echo", "echo", "echo", "echo"}, {"écho", "eco"}},
      {"sequence",
       {"pile", "stack", "pila", "pilha"},
       {"séquence", "sequenz", "secuenc", "sequênc"},
       "sequence item|sequence of items|empty sequence"},
      {"sequence item",
       {"item dicom|items dicom", "item dicom", "ítem dicom|ítems dicom", "item dicom|itens dicom"},
       {"séquence", "sequenz", "secuenc", "sequênc", "pile", "stack", "pila", "pilha"}},
      // An element holding items (the data view's "Sequence of items") and an item without
      // elements.
      {"sequence of items",
       {"items dicom", "item dicom", "ítems dicom", "itens dicom"},
       {"séquence", "sequenz", "secuenc", "sequênc", "pile", "stack", "pila", "pilha"}},
      {"empty sequence",
       {"item dicom", "item dicom", "ítem dicom", "item dicom"},
       {"séquence", "sequenz", "secuenc", "sequênc", "pile", "stack", "pila", "pilha"}},
      {"demographics",
       {"infos patient", "dati anagrafici", "datos del paciente", "dados do paciente"},
       {"démographi", "demografic", "demográfic"}},
      {"masking",
       {"soustraction", "sottrazione", "sustracción", "subtração"},
       {"masqu", "mascher", "enmascar", "mascar"}},
      {"preset",
       {"préréglage", "preset", "preajuste", "predefiniç"},
       {"preimpostazion", "predefinid"}},
      {"localizer", {"repérage", "localizzator", "localizador", "localizador"}, {"localisat"}},
      {"frame", {"image", "fotogramm", "fotogram", "quadro"}, {}},
      {"series", {"série", "serie", "serie", "série"}, {}},
      {"slice interval",
       {"intervalle de coupe", "intervallo tra gli strati", "intervalo entre cortes",
        "intervalo entre cortes"},
       {"sezion"}},
      {"reslice", {"reconstruction", "ricostruzione", "reconstrucción", "reconstrução"}, {}},
      {"dicom server", {"serveur", "server", "servidor", "servidor"}, {}},
      {"anonymi", {"anonymis", "anonimizzat", "anonimiz", "anonimiz"}, {}},
      {"export", {"export", "esport", "export", "export"}, {}},
      {"cine", {"ciné", "cine", "modo cine", "modo cine"}, {}},
      {"order page",
       {"page de commande", "pagina di acquisto", "página de compra", "página de compra"},
       {"ordine", "pedido"}},
      {"preview", {"aperçu", "anteprima", "vista previa", "pré-visualiza"}, {"visualizar"}},
      // Colour tables that users match by name against other viewers keep it.
      {"ge color", {"ge color", "ge color", "ge color", "ge color"}, {}},
      {"hot iron", {"hot iron", "hot iron", "hot iron", "hot iron"}, {}},
      {"fusion 16", {"fusion 16", "fusion 16", "fusion 16", "fusion 16"}, {}},
  };
  const int16_t languages[4] = {1, 3, 6, 8};
  for (int l = 0; l < 4; ++l) {
    const std::vector<TextPair> pairs = TranslatedTexts(languages[l]);
    for (const Term& term : terms) {
      int uses = 0;
      for (const TextPair& p : pairs) {
        if (Lower(p.english).find(term.english) == std::string::npos) continue;
        if (term.unless != nullptr &&
            std::ranges::any_of(Alternatives(term.unless), [&](const std::string& u) {
              return Lower(p.english).find(u) != std::string::npos;
            }))
          continue;
        ++uses;
        const std::string tr = Lower(p.translated);
        EXPECT_TRUE(
            std::ranges::any_of(Alternatives(term.chosen[l]),
                                [&](const std::string& w) { return HasWordStartingWith(tr, w); }))
            << p.where << " \"" << p.translated << "\" lacks \"" << term.chosen[l] << "\"";
        for (const std::string& never : term.never) {
          if (std::ranges::any_of(Alternatives(term.chosen[l]),
                                  [&](const std::string& w) { return w.starts_with(never); }))
            continue;
          EXPECT_FALSE(HasWordStartingWith(tr, never))
              << p.where << " \"" << p.translated << "\" uses \"" << never << "\"";
        }
      }
      // A term no English text uses any more checks nothing; drop it from this table.
      EXPECT_GT(uses, 0) << term.english;
    }
  }
}

// The words of a text a reader reads: runs of letters outside the placeholders and format
// codes (^1, %d, %.2f, %s...), and outside a menu text's keyboard mark and key.
std::vector<std::string> ReadWords(const std::string& raw) {
  std::string label = raw, key;
  SplitMenuText(raw, label, key);
  QString t = QString::fromStdString(label);
  t.remove(QRegularExpression(QStringLiteral("\\^[1-4np]|%[-+ #0-9.]*[a-zA-Z%]")));
  t.remove('&');
  std::vector<std::string> words;
  for (const QString& w :
       t.split(QRegularExpression(QStringLiteral("[^\\p{L}]+")), Qt::SkipEmptyParts))
    words.push_back(w.toStdString());
  return words;
}

// No text of a translated list or menu is left as its English original, but where every word
// of it is written the same in that language: names and units that every language keeps, and
// the few words each language shares with English. Words of one or two letters are
// abbreviations (L1, Im, St, OK) and pass.
TEST(Translations, NoTextIsLeftInEnglish) {
  const std::set<std::string> everywhere = {
      // Names: formats, codecs, the standard, colour tables users match by name (GLOSSARY.md),
      // the DICOM echo.
      "DICOM", "DICOMDIR", "JPEG", "PNG", "TIFF", "BMP", "PICT", "LZW", "Deflate", "PackBits",
      "PAL", "NTSC", "CRF", "MPEG", "MIP", "MinIP", "MPR", "Codec", "Echo", "Fusion", "GE", "Color",
      "Hot", "Iron", "NIH",
      // Units and their symbols.
      "HU", "OD", "mm", "cm", "pix", "dB", "Hertz", "fps", "ppi", "dpi", "kbit", "bits", "Zoom",
      // A disc.
      "ROM"};
  const std::map<int16_t, std::set<std::string>> sameIn = {
      {1,
       {"Original", "Options", "Test", "Date", "pixels", "Description", "image", "Image", "images",
        "Images", "Item", "Rectangle", "Ellipse", "Orientation", "Cascade", "Format", "Patients",
        "relative"}},
      {3,
       {"File", "file", "Query", "Retrieve", "Cal", "RGB", "Area", "area", "Item", "Layout", "Cine",
        "Clip", "No", "Test"}},
      {6,
       {"Original", "General", "Abdomen", "Pelvis", "Cal", "RGB", "Error", "error", "No", "Series",
        "Clip"}},
      {8, {"Original", "pixels", "Cal", "RGB", "Item", "Layout"}}};
  // Each language's own name is written the same in every copy (list 1210, menu 525).
  const std::set<std::string> languageNames = {"English", "Français", "Italiano", "Español",
                                               "Português"};
  for (const auto& [language, own] : sameIn) {
    for (const TextPair& p : TranslatedTexts(language)) {
      if (p.english.empty() || p.english != p.translated) continue;
      // List 1301 holds names of files on disk.
      if (p.where.starts_with(std::to_string(1301 + LanguageResourceOffset(language)) + "/"))
        continue;
      if (languageNames.count(p.english)) continue;
      for (const std::string& word : ReadWords(p.english)) {
        if (QString::fromStdString(word).size() <= 2) continue;
        EXPECT_TRUE(everywhere.count(word) || own.count(word))
            << language << " " << p.where << " \"" << p.translated << "\" is English (\"" << word
            << "\")";
      }
    }
  }
}

// Each language's punctuation, as GLOSSARY.md sets it: French keeps a no-break space before
// : ; ? ! » and after « and n°; French and Italian use the typographic apostrophe; no translation
// uses straight double quotes; a Spanish question or exclamation opens with ¿ or ¡.
TEST(Translations, TypographyOfEachLanguage) {
  const QChar nbsp(0x00A0), narrowNbsp(0x202F);
  auto count = [](const QString& t, QChar c) { return t.count(c); };
  for (int16_t language : {1, 3, 6, 8}) {
    for (const TextPair& p : TranslatedTexts(language)) {
      const QString t = QString::fromStdString(p.translated);
      const std::string at = std::to_string(language) + " " + p.where + " \"" + p.translated + "\"";
      EXPECT_FALSE(t.contains('"')) << at;
      if (language == 1 || language == 3) {
        EXPECT_FALSE(t.contains('\'')) << at;
      }
      if (language == 1) {
        for (qsizetype i = 0; i < t.size(); ++i) {
          if (QStringLiteral(":;?!»").contains(t[i])) {
            EXPECT_TRUE(i > 0 && (t[i - 1] == nbsp || t[i - 1] == narrowNbsp)) << at;
          }
          // After « and after the number sign n°.
          if (t[i] == QChar(0x00AB) || (t[i] == QChar(0x00B0) && i > 0 && t[i - 1] == 'n')) {
            EXPECT_TRUE(i + 1 < t.size() && t[i + 1] == nbsp) << at;
          }
        }
      }
      if (language == 6) {
        EXPECT_EQ(count(t, QChar(0x00BF)), count(t, '?')) << at;
        EXPECT_EQ(count(t, QChar(0x00A1)), count(t, '!')) << at;
      }
    }
  }
}

}  // namespace

namespace {

// A first start in French makes French preset and summary-field names.
TEST_F(LanguageTest, DefaultPresetsAndSummaryFieldsTakeTheInterfaceLanguage) {
  const struct {
    int16_t language;
    const char* preset;
    const char* field;
  } cases[] = {
      {0, "CT: Abdomen", "Patient Name"},    {1, "CT\u00a0: Abdomen", "Nom du patient"},
      {3, "CT: Addome", "Nome paziente"},    {6, "CT: Abdomen", "Nombre del paciente"},
      {8, "CT: Abdome", "Nome do paciente"},
  };
  for (const auto& c : cases) {
    gInterfaceLanguage = c.language;
    zut_Prefs prefs("ostrel-test", "unused-language-prefs");
    prefs.SetDefaults();
    ASSERT_EQ(prefs.LevelPresets().size(), 11u);
    EXPECT_STREQ(prefs.LevelPresets()[0].name, c.preset) << c.language;
    ASSERT_EQ(prefs.SummaryFields().size(), 12u);
    EXPECT_STREQ(prefs.SummaryFields()[0].name, c.field) << c.language;
  }
}

}  // namespace
