// The version of each file named, as Windows' version functions read its
// version resource (the script runtime's GetFileVersion), one line
// "PATH<TAB>VERSION" a file, the version empty for a file that has none, then
// "DONE": a script error ends cscript silently, so the caller treats a
// missing DONE as a failure.
//   cscript //nologo file-versions.js OUTFILE PATH...
var args = WScript.Arguments;
var fso = new ActiveXObject("Scripting.FileSystemObject");
var out = fso.CreateTextFile(args(0), true, false);
for (var i = 1; i < args.length; i++) {
    if (!fso.FileExists(args(i))) {
        WScript.Echo("missing " + args(i));
        continue;
    }
    var version = "";
    try {
        version = fso.GetFileVersion(args(i));
    } catch (e) {
        // Wine's runtime fails where Windows' answers "" for a file without one.
    }
    out.WriteLine(args(i) + "\t" + version);
}
out.Close();
WScript.Echo("DONE");
