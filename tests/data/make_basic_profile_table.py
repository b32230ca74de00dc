#!/usr/bin/python3
"""Writes basic_profile_table.tsv: the attributes that another implementation of the DICOM
Basic Application Level Confidentiality Profile changes, found by letting it anonymize a file
that holds every attribute of DCMTK's data dictionary.

The other implementation is Orthanc (Debian package `orthanc`), whose anonymization follows the
profile table of the 2021b edition of the standard (`"DicomVersion": "2021b"`). The file is
made with pydicom; Orthanc runs on the loopback interface with a configuration written here
and is stopped at the end. Each row: tag, VR, action, keyword. The action is read from what
Orthanc did: X removed, Z emptied, D replaced by a dummy value, C a sequence cleaned inside,
U a UID replaced (kept under the Retain UIDs option).

Usage: tests/data/make_basic_profile_table.py [OUT.tsv]
"""
import json, os, socket, subprocess, sys, tempfile, time, urllib.request
import pydicom
from pydicom.dataset import Dataset, FileMetaDataset
from pydicom.sequence import Sequence
from pydicom.uid import ExplicitVRLittleEndian, generate_uid

DICTIONARY = '/usr/share/libdcmtk17/dicom.dic'
VALUES = {'AE': 'AETITLE', 'AS': '045Y', 'CS': 'VALUE', 'DA': '20200102', 'DS': '1.5',
          'DT': '20200102030405', 'IS': '7', 'LO': 'LongValue', 'LT': 'LongText',
          'PN': 'Doe^John', 'SH': 'Short', 'ST': 'ShortText', 'TM': '030405',
          'UC': 'Unlimited', 'UI': '1.2.3.4', 'UR': 'http://x', 'UT': 'Text', 'FL': 1.5,
          'FD': 1.5, 'SL': 7, 'SS': 7, 'UL': 7, 'US': 7, 'SV': 7, 'UV': 7, 'AT': 0x00100010,
          'OB': b'\x01\x02', 'OW': b'\x01\x02', 'OF': b'\x00\x00\x80\x3f', 'OD': b'\0' * 8,
          'OL': b'\0' * 4, 'OV': b'\0' * 8, 'UN': b'\x01\x02'}


def dictionary_rows():
    for line in open(DICTIONARY):
        if line.startswith('#') or not line.strip():
            continue
        tag, vr, keyword = line.rstrip('\n').split('\t')[:3]
        group, element = tag.strip('()').split(',')
        if len(group) != 4 or len(element) != 4 or not all(
                c in '0123456789ABCDEFabcdef' for c in group + element):
            continue  # repeating ranges
        g, e = int(group, 16), int(element, 16)
        if g in (0x0000, 0x0002, 0xFFFE, 0xFFFC, 0x7FE0) or e == 0:
            continue
        vr = vr.split('/')[0]
        vr = {'xs': 'US', 'ox': 'OW', 'px': 'OW', 'lt': 'OW', 'up': 'UL'}.get(vr, vr)
        if vr in VALUES or vr == 'SQ':
            yield g, e, vr, keyword


def free_port():
    s = socket.socket()
    s.bind(('127.0.0.1', 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), 'basic_profile_table.tsv')
    work = tempfile.mkdtemp()
    ds = Dataset()
    rows = []
    for g, e, vr, keyword in dictionary_rows():
        if vr == 'SQ':
            item = Dataset()
            item.CodeValue, item.CodingSchemeDesignator, item.CodeMeaning = 'X', 'DCM', 'Meaning'
            ds.add_new((g << 16) | e, 'SQ', Sequence([item]))
        else:
            ds.add_new((g << 16) | e, vr, VALUES[vr])
        rows.append((g, e, vr, keyword))
    ds.SpecificCharacterSet = 'ISO_IR 100'
    ds.SOPClassUID = '1.2.840.10008.5.1.4.1.1.7'
    ds.SOPInstanceUID = generate_uid()
    ds.StudyInstanceUID, ds.SeriesInstanceUID = generate_uid(), generate_uid()
    ds.PatientID, ds.PatientName = 'PID123', 'Doe^John'
    meta = FileMetaDataset()
    meta.MediaStorageSOPClassUID, meta.MediaStorageSOPInstanceUID = ds.SOPClassUID, ds.SOPInstanceUID
    meta.TransferSyntaxUID = ExplicitVRLittleEndian
    ds.file_meta, ds.is_little_endian, ds.is_implicit_VR = meta, True, False
    source = os.path.join(work, 'all.dcm')
    ds.save_as(source, write_like_original=False)

    http = free_port()
    config = os.path.join(work, 'orthanc.json')
    json.dump({'Name': 'profile', 'StorageDirectory': work + '/db', 'IndexDirectory': work + '/db',
               'Plugins': [], 'HttpServerEnabled': True, 'HttpPort': http,
               'RemoteAccessAllowed': False, 'AuthenticationEnabled': False,
               'DicomServerEnabled': False, 'DicomPort': free_port(),
               'StorageCompression': False, 'SaveJobs': False}, open(config, 'w'))
    orthanc = subprocess.Popen(['Orthanc', config], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        base = 'http://127.0.0.1:%d' % http
        for _ in range(150):
            try:
                urllib.request.urlopen(base + '/system', timeout=2)
                break
            except OSError:
                time.sleep(0.2)
        stored = json.load(urllib.request.urlopen(urllib.request.Request(
            base + '/instances', data=open(source, 'rb').read(), method='POST'), timeout=60))
        body = json.dumps({'DicomVersion': '2021b', 'Force': True}).encode()
        anonymized = urllib.request.urlopen(urllib.request.Request(
            base + '/instances/%s/anonymize' % stored['ID'], data=body, method='POST'),
            timeout=60).read()
        version = json.load(urllib.request.urlopen(base + '/system', timeout=5))['Version']
    finally:
        orthanc.terminate()
        orthanc.wait(20)
    path = os.path.join(work, 'anon.dcm')
    open(path, 'wb').write(anonymized)
    after, before = pydicom.dcmread(path), pydicom.dcmread(source)
    with open(out, 'w') as f:
        f.write('# Attributes that Orthanc %s changes under the 2021b profile table '
                '(tests/data/make_basic_profile_table.py).\n' % version)
        f.write('# tag\tVR\taction\tkeyword\n')
        for g, e, vr, keyword in rows:
            t = (g << 16) | e
            if t not in after:
                action = 'X'
            elif vr == 'SQ':
                action = 'K' if list(after[t].value) == list(before[t].value) else 'C'
            elif after[t].value == before[t].value:
                action = 'K'
            elif after[t].is_empty:
                action = 'Z'
            else:
                action = 'U' if vr == 'UI' else 'D'
            if action != 'K':
                f.write('(%04X,%04X)\t%s\t%s\t%s\n' % (g, e, vr, action, keyword))


if __name__ == '__main__':
    main()
