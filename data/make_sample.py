#!/usr/bin/env python3
"""Writes the sample game data set into this folder.

The names are invented placeholders so that the meter, the demo recording and the tests show
readable names. Run it again after editing; the output is byte-for-byte reproducible.
"""
import gzip
import json
import os

HERE = os.path.dirname(os.path.abspath(__file__))

# Eight invented skills per class; code = class * 1000000 + slot * 10000.
CLASS_SKILLS = {
    11: ["Cleave Strike", "Shoulder Rush", "Ferocious Swing", "Blade Whirl",
         "Iron Roar", "Sundering Blow", "Crushing Leap", "Warlord's Edge"],
    12: ["Shield Bash", "Holy Slash", "Bulwark Smite", "Judgement Strike",
         "Taunting Cry", "Radiant Guard", "Hammer of Dawn", "Oathbreaker"],
    13: ["Swift Edge", "Shadow Lunge", "Venom Fang", "Twin Cut",
         "Ambush", "Smoke Step", "Throat Slit", "Nightfall Flurry"],
    14: ["Quick Shot", "Snipe", "Piercing Arrow", "Arrow Rain",
         "Hunter's Mark", "Spiral Shot", "Tripwire Trap", "Gale Volley"],
    15: ["Flame Bolt", "Ice Lance", "Arcane Burst", "Meteor Fall",
         "Frost Nova", "Chain Lightning", "Ember Storm", "Void Rift"],
    16: ["Spirit Lash", "Earth Spike", "Wind Blade", "Soul Drain",
         "Ember Wisp", "Stone Curse", "Tidal Grasp", "Elemental Fury"],
    17: ["Healing Light", "Radiant Mend", "Prayer of Renewal", "Holy Bolt",
         "Smite", "Divine Ward", "Chastise", "Sacred Flame"],
    18: ["Mending Chant", "Resonant Strike", "War Hymn", "Rune Staff Blow",
         "Cadence Wave", "Echoing Ward", "Thunder Verse", "Battle Psalm"],
}

# Variants that carry their own name stay apart from their base skill.
OWN_NAME_VARIANTS = {
    11010002: "Cleave Strike: Rend",
    14030001: "Piercing Arrow: Volley",
}

# Explicit bases for codes whose rounded base has no entry.
SKILL_BASE = {
    15100001: 15010000,
    16100002: 16030000,
}

NPCS = {}
for i, name in enumerate(["Mossback Boar", "Ashen Wolf", "Cave Lurker", "Rustling Treant",
                          "Dune Scuttler", "Hollow Sentry", "Marsh Stalker", "Cinder Imp",
                          "Frostbitten Ghoul", "Grave Warden"], start=1):
    NPCS[2200000 + i] = [name, 1]
for i, name in enumerate(["Vorath the Ironclad", "Queen Seliphra", "Gorrmaw the Devourer",
                          "Archivist Nhal", "Thessaly of the Veil"], start=1):
    NPCS[2900000 + i] = [name, 2]

BUFF_NAMES = ["Battle Focus", "Iron Skin", "Swiftness", "Blessing of Light", "Rage",
              "Stone Wall", "Evasion", "Mana Surge", "Regeneration", "Hunter's Eye",
              "Shadow Veil", "Arcane Shield", "Spirit Bond", "Holy Aura", "War Cry",
              "Poisoned", "Slowed", "Stunned", "Burning", "Weakened"]
BUFFS = {1000000 + i: [name, "icon_buff_%02d" % i, 0]
         for i, name in enumerate(BUFF_NAMES, start=1)}

MAPS = {
    "heal_skills": [17010000, 17020000, 17030000, 18010000],
    "dungeons": {
        "600100": {"name": "Sunken Archive", "difficulty": "normal"},
        "600110": {"name": "Sunken Archive", "difficulty": "hard"},
    },
}

SERVERS = {}
for i, name in enumerate(["Aurelia", "Brightwater", "Corvenn", "Duskmoor", "Emberfall",
                          "Frosthold", "Greywind", "Hallowmere", "Ironvale", "Jadecrest"],
                         start=1):
    SERVERS[1000 + i] = name
for i, name in enumerate(["Kestrel", "Lunaris", "Mirefen", "Northreach", "Oakheart"], start=1):
    SERVERS[2000 + i] = name


def skills():
    out = {}
    for cls, names in CLASS_SKILLS.items():
        for slot, name in enumerate(names, start=1):
            base = cls * 1000000 + slot * 10000
            out[base] = name
            # Level variant under the same name: it folds into the base row.
            out[base + 1] = name
    out.update(OWN_NAME_VARIANTS)
    return out


def dump(obj):
    return json.dumps(obj, ensure_ascii=False, indent=1, sort_keys=True).encode("utf-8") + b"\n"


def write_gz(name, obj):
    with open(os.path.join(HERE, name), "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as gz:
            gz.write(dump(obj))


def write_plain(name, obj):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(dump(obj))


def keyed(d):
    return {str(k): v for k, v in sorted(d.items())}


def main():
    write_gz("oyun_verisi.json.gz", {
        "skills": keyed(skills()),
        "skill_base": keyed(SKILL_BASE),
        "npcs": keyed(NPCS),
    })
    write_gz("buffs.json.gz", keyed(BUFFS))
    write_plain("maps.json", MAPS)
    write_plain("servers.json", keyed(SERVERS))


if __name__ == "__main__":
    main()
