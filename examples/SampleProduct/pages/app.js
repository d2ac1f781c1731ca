// The sample product's script: greets the reader on the first page.
function showGreeting() {
    var hour = new Date().getHours();
    var part = hour < 12 ? "morning" : hour < 18 ? "afternoon" : "evening";
    document.getElementById("greeting").innerHTML = "Good " + part + " from QmExample.";
}
