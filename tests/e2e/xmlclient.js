// A client of the URL-moniker layer that this project did not write: Wine's
// msxml, driven by its script host. Prints one line "RESULT ..." and nothing
// else on success; a script error ends cscript silently, so the caller
// treats a missing RESULT line as a failure.
//   cscript //nologo xmlclient.js xmlhttp  PROGID sync|async URL HEXFILE TIMEOUTMS
//   cscript //nologo xmlclient.js document PROGID sync|async URL TIMEOUTMS
// xmlhttp: "RESULT ok status=<n> bytes=<n>" with the body saved as hex in the
// text of the root element of HEXFILE, or "RESULT error <code> <text>", or
// "RESULT timeout readyState=<n>".
// document: "RESULT ok root=<name> items=<n> first=<text>", or "RESULT error
// <code> <reason>", or "RESULT timeout readyState=<n>".
var args = WScript.Arguments;

function hex32(n) {
    var s = (n < 0 ? n + 0x100000000 : n).toString(16).toUpperCase();
    while (s.length < 8) s = "0" + s;
    return "0x" + s;
}

function say(text) {
    WScript.Echo("RESULT " + text);
}

// WScript.Sleep is missing under Wine: wait by the clock.
function waitFor(isDone, timeoutMs) {
    var deadline = new Date().getTime() + timeoutMs;
    while (!isDone()) {
        if (new Date().getTime() > deadline) return false;
    }
    return true;
}

// JScript cannot read a byte array: msxml turns it into hex text, saved as
// the root element of a file. Answers the number of bytes.
function saveHex(body, path) {
    var doc = new ActiveXObject("Msxml2.DOMDocument");
    var root = doc.createElement("body");
    root.dataType = "bin.hex";
    root.nodeTypedValue = body;
    doc.appendChild(root);
    doc.save(path);
    return root.text.length / 2;
}

function xmlhttp(progId, mode, url, hexFile, timeoutMs) {
    var request = new ActiveXObject(progId);
    request.open("GET", url, mode == "async");
    request.send();
    if (!waitFor(function () { return request.readyState == 4; }, timeoutMs)) {
        say("timeout readyState=" + request.readyState);
        return;
    }
    var count = saveHex(request.responseBody, hexFile);
    say("ok status=" + request.status + " bytes=" + count);
}

function document(progId, mode, url, timeoutMs) {
    var doc = new ActiveXObject(progId);
    doc.async = mode == "async";
    var loaded = doc.load(url);
    if (mode == "async" && !waitFor(function () { return doc.readyState == 4; }, timeoutMs)) {
        say("timeout readyState=" + doc.readyState);
        return;
    }
    if (doc.parseError.errorCode != 0 || (mode == "sync" && !loaded)) {
        say("error " + hex32(doc.parseError.errorCode) + " " + doc.parseError.reason.replace(/[\r\n]+/g, " "));
        return;
    }
    var items = doc.getElementsByTagName("item");
    say("ok root=" + doc.documentElement.nodeName + " items=" + items.length +
        " first=" + (items.length > 0 ? items.item(0).text : ""));
}

try {
    if (args(0) == "xmlhttp") xmlhttp(args(1), args(2), args(3), args(4), parseInt(args(5), 10));
    else if (args(0) == "document") document(args(1), args(2), args(3), parseInt(args(4), 10));
    else say("usage unknown client " + args(0));
} catch (e) {
    say("error " + hex32(e.number) + " " + e.description);
}
