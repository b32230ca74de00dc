#!/usr/bin/env python3
"""Writes components/DicomDictionaryTable.cpp, the viewer's data dictionary, from DCMTK's
dictionary file (tags, VRs, VMs, retirement), and dicom_model/dk_DicomTags.h, a name for every
single tag of it (dicom::tag::PatientName), so that code names a tag instead of spelling its
numbers. Display names come from pydicom's dictionary when it is installed; otherwise the
keyword is spelt out.

Usage: scripts/gen_dicom_dictionary.py [path/to/dicom.dic] [output.cpp] [output.h]
"""
import glob
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Group length entries the table carries (status retired, VR UL, VM 1).
GROUP_LENGTHS = [0x0002, 0x0004, 0x0008, 0x0010, 0x0018, 0x0020, 0x0028, 0x0032, 0x0038, 0x003A,
                 0x0040, 0x0050, 0x0054, 0x0060, 0x0070, 0x0088, 0x0100, 0x2000, 0x2010, 0x2020,
                 0x2030, 0x2040, 0x2050, 0x2100, 0x2110, 0x2120, 0x2130, 0x3002, 0x3004, 0x3006,
                 0x3008, 0x300A, 0x300C, 0x300E, 0x4000, 0x4008, 0x5000, 0x5400, 0x6000, 0x7FE0]

# Ultrasound region tags that old editions defined as UL and later as SL: the table keeps the
# retired UL row and a current SL row after it (the look-up takes the last of equal keys).
SL_TWINS = [0x6038, 0x603A, 0x603C, 0x603E, 0x6040, 0x6042]

# DCMTK's pseudo VRs onto ours.
VR_MAP = {'xs': 'U2', 'lt': 'U3', 'ox': 'O2', 'px': 'O2', 'up': 'UL', 'na': '  '}
KNOWN_VRS = set('AE AS AT CS DA DS DT FL FD IS LO LT OB OF OW PN SH SL SQ SS ST TM UI UL UN US UT '
                'U2 U3 O2 OD OL OV SV UV UC UR'.split()) | {'  '}

VM_N, VM_2N, VM_3N, VM_NONE = 0xFFFFFFFC, 0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFF


def parse_vm(vm):
    if not vm:
        return VM_NONE, VM_NONE
    m = re.fullmatch(r'(\d+)(?:-(\d*)(n?))?', vm)
    if not m:
        return VM_NONE, VM_NONE
    lo = int(m.group(1))
    if m.group(2) is None and not m.group(3):
        return lo, lo
    if m.group(3):
        mult = m.group(2)
        return lo, {'': VM_N, '2': VM_2N, '3': VM_3N}.get(mult, VM_N)
    return lo, int(m.group(2))


def pydicom_names():
    names = {}
    for path in sorted(glob.glob('/usr/lib/python3/dist-packages/pydicom/_dicom_dict.py')):
        pat = re.compile(r"^\s*(0x[0-9A-Fa-f]{8}|'[0-9A-Fa-fx]{8}'):\s*\('[^']*',\s*'[^']*',\s*"
                         r"(\"[^\"]*\"|'[^']*')")
        with open(path, encoding='utf-8') as f:
            for line in f:
                m = pat.match(line)
                if not m:
                    continue
                key = m.group(1).strip("'").lower().replace('0x', '')
                names[key] = m.group(2)[1:-1]
    return names


def spell(keyword):
    s = keyword.replace('RETIRED_', '')
    return re.sub(r'(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])', ' ', s)


def main():
    dic = sys.argv[1] if len(sys.argv) > 1 else (glob.glob('/usr/share/libdcmtk*/dicom.dic') or [''])[0]
    out = sys.argv[2] if len(sys.argv) > 2 else os.path.join(ROOT, 'components', 'DicomDictionaryTable.cpp')
    header = sys.argv[3] if len(sys.argv) > 3 else os.path.join(ROOT, 'dicom_model', 'dk_DicomTags.h')
    names = pydicom_names()
    rows = {}
    keywords = {}
    with open(dic, encoding='latin-1') as f:
        for line in f:
            if line.startswith('#') or not line.strip():
                continue
            parts = line.rstrip('\n').split('\t')
            if len(parts) < 5:
                continue
            tag, vr, keyword, vm, version = parts[:5]
            m = re.fullmatch(r'\(([0-9A-Fa-f]{4})(?:-([0-9A-Fa-f]{4}))?,([0-9A-Fa-f]{4})(?:-([0-9A-Fa-f]{4}))?\)', tag)
            if not m or not version.startswith('DICOM'):
                continue
            group, element = int(m.group(1), 16), int(m.group(3), 16)
            if m.group(2):
                if group not in (0x5000, 0x6000):
                    continue
                key = '%02xxx%04x' % (group >> 8, element)
            elif m.group(4):
                if (group, element) != (0x0020, 0x3100):
                    continue
                key = '002031xx'
            else:
                key = '%04x%04x' % (group, element)
            if group == 0x0000 or (group & 1):
                continue
            vr = VR_MAP.get(vr, vr)
            if vr not in KNOWN_VRS:
                sys.exit('unknown VR %r for %s' % (vr, tag))
            vmin, vmax = parse_vm(vm)
            retired = 'retired' in version or keyword.startswith('RETIRED_')
            name = names.get(key) or spell(keyword)
            rows[(group, element, 0)] = (vr, name, vmin, vmax, 0 if retired else 1)
            if not m.group(2) and not m.group(4) and re.fullmatch(r'[A-Za-z_][A-Za-z0-9_]*', keyword):
                if keywords.setdefault(keyword, (group, element)) != (group, element):
                    sys.exit('keyword %s names two tags' % keyword)
    for g in GROUP_LENGTHS:
        rows.setdefault((g, 0, 0), ('UL', 'Group Length', 1, 1, 0))
        rows[(g, 0, 0)] = ('UL', rows[(g, 0, 0)][1], 1, 1, 0)
    for e in SL_TWINS:
        if (0x0018, e, 0) in rows:
            current = rows.get((0x0018, e + 1, 0))
            name = current[1] if current else rows[(0x0018, e, 0)][1].replace(' (Retired)', '')
            rows[(0x0018, e, 1)] = ('SL', name, 1, 1, 1)
    with open(out, 'w', encoding='utf-8') as f:
        f.write('// Generated by scripts/gen_dicom_dictionary.py from %s; do not edit.\n'
                % os.path.basename(dic))
        f.write('#include "components/DicomDictionary.h"\n\nnamespace dicom {\n\n')
        f.write('const DicomDictionaryEntry kDicomDataDictionary[] = {\n')
        for (g, e, _), (vr, name, vmin, vmax, status) in sorted(rows.items()):
            cname = name.replace('\\', '\\\\').replace('"', '\\"')
            f.write('    {0x%04X, 0x%04X, \'%s\', 0, "%s", 0x%X, 0x%X, %d},\n'
                    % (g, e, vr, cname, vmin, vmax, status))
        f.write('};\n\nconst size_t kDicomDataDictionarySize = '
                'sizeof(kDicomDataDictionary) / sizeof(kDicomDataDictionary[0]);\n\n'
                '}  // namespace dicom\n')
    print('%d entries -> %s' % (len(rows), out))
    with open(header, 'w', encoding='utf-8') as f:
        f.write('// Generated by scripts/gen_dicom_dictionary.py from %s; do not edit.\n'
                % os.path.basename(dic))
        f.write('#pragma once\n\n#include "dicom_model/dk_DicomParserCalls.h"\n\n'
                'namespace dicom::tag {\n\n// One line a tag, as grep finds it.\n// clang-format off\n')
        for keyword, (g, e) in sorted(keywords.items(), key=lambda kv: (kv[1], kv[0])):
            f.write('inline constexpr DicomTag %s{0x%04X, 0x%04X};\n' % (keyword, g, e))
        f.write('// clang-format on\n\n}  // namespace dicom::tag\n')
    print('%d names -> %s' % (len(keywords), header))


if __name__ == '__main__':
    main()
