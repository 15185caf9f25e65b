#!/usr/bin/env python3
"""Writes the small XPS documents of the failure end-to-end run into the folder given as the argument:
tall.xps   three pages, the second 16000 x 200 units: at 200 dpi its bitmap would be 33334 pixels wide, more
           than a page image may have, so that page alone cannot be converted to an image;
small.xps  one letter page;
long.xps   many letter pages full of shapes, slow enough to be cancelled or disturbed part way."""
import sys
import zipfile

CONTENT_TYPES = """<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="fdseq" ContentType="application/vnd.ms-package.xps-fixeddocumentsequence+xml"/>
<Default Extension="fdoc" ContentType="application/vnd.ms-package.xps-fixeddocument+xml"/>
<Default Extension="fpage" ContentType="application/vnd.ms-package.xps-fixedpage+xml"/>
</Types>"""
RELS = """<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="R0" Type="http://schemas.microsoft.com/xps/2005/06/fixedrepresentation" Target="/FixedDocumentSequence.fdseq"/>
</Relationships>"""
SEQUENCE = """<FixedDocumentSequence xmlns="http://schemas.microsoft.com/xps/2005/06">
<DocumentReference Source="/Documents/1/FixedDocument.fdoc"/>
</FixedDocumentSequence>"""


def page(width, height, shapes):
    body = "".join(
        '<Path Data="M %d,%d L %d,%d %d,%d Z" Fill="#FF%02X%02X40"/>' % (
            10 + (i * 37) % (width - 60), 10 + (i * 53) % (height - 60),
            50 + (i * 37) % (width - 60), 20 + (i * 53) % (height - 60),
            30 + (i * 37) % (width - 60), 50 + (i * 53) % (height - 60), i % 256, (i * 7) % 256)
        for i in range(shapes))
    return ('<FixedPage xmlns="http://schemas.microsoft.com/xps/2005/06" Width="%d" Height="%d" xml:lang="en">'
            '<Path Data="M 0,0 L %d,0 %d,%d 0,%d Z" Fill="#FFFFFFFF"/>%s</FixedPage>') % (
                width, height, width, width, height, height, body)


def write(path, pages):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", CONTENT_TYPES)
        z.writestr("_rels/.rels", RELS)
        z.writestr("FixedDocumentSequence.fdseq", SEQUENCE)
        refs = "".join('<PageContent Source="Pages/%d.fpage"/>' % (i + 1) for i in range(len(pages)))
        z.writestr("Documents/1/FixedDocument.fdoc",
                   '<FixedDocument xmlns="http://schemas.microsoft.com/xps/2005/06">%s</FixedDocument>' % refs)
        for i, markup in enumerate(pages):
            z.writestr("Documents/1/Pages/%d.fpage" % (i + 1), markup)


folder = sys.argv[1]
write(folder + "/tall.xps", [page(816, 1056, 20), page(16000, 200, 20), page(816, 1056, 20)])
write(folder + "/small.xps", [page(816, 1056, 20)])
write(folder + "/long.xps", [page(816, 1056, 400) for _ in range(int(sys.argv[2]) if len(sys.argv) > 2 else 150)])
