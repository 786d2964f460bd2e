import flash.display.Sprite;
import flash.external.ExternalInterface;
import flash.media.SoundMixer;
import flash.media.SoundTransform;
import flash.text.TextField;
import flash.text.TextFormat;

/**
 * A stand-in for the game movie, following its whole contract with the game window.
 *
 * The launcher calls: "getUnfinishedInfo" (answers the leave prompt, with a literal
 * backslash-n for its line break), "SetIsDesktop", "GetUserData" (the hardware report),
 * "PopSetPanel", "SetSoundOn", "SetSoundOff".
 * At start the movie calls "IsDesktop", "SetTitleText", "SetVerText", "SyncDesktopTimer"
 * and sends fscommand "AddUserData"; its buttons call "SetSoundBtnOn", "SetSoundBtnOff",
 * "ExitGameToLogin" and "WindowReturn". What it receives is shown on screen.
 *
 * It also tells its own server what happens to it, so that whoever serves it (the demo
 * server, a test, a benchmark) can follow from outside: "started" when it starts, then
 * "received?call=NAME&arg=TEXT" for every call from the launcher. With "then=NAME" in
 * its address (ExitGameToLogin or WindowReturn) it makes that request two seconds after
 * it starts, as its buttons would.
 */
@:native("main")
class Main extends Sprite {
    public static inline var TITLE = "Fandor - demo realm - Lv.50";
    public static inline var VERSION = "1.0.3 demo";
    // A literal backslash and "n": the launcher turns it into a line break.
    public static inline var UNFINISHED = "您还有未完成的任务。\\n现在离开游戏吗？";

    var desktop = false;
    var soundOn = true;
    var report = "(none yet)";
    var lastCall = "(none yet)";
    var status:TextField;

    public function new() {
        super();
        graphics.beginFill(0x14202C);
        graphics.drawRect(0, 0, 1000, 600);
        graphics.endFill();
        graphics.beginFill(0x24405A);
        graphics.drawRect(0, 0, 1000, 64);
        graphics.endFill();

        addChild(label("Fandor demo game", 24, 20, 16, 0xFFD27F, 600));
        status = label("", 16, 24, 90, 0xE8EEF4, 950);
        status.multiline = true;
        status.wordWrap = true;
        status.height = 380;
        addChild(status);

        addButton("Sound on", 24, function() {
            setSound(true);
            ExternalInterface.call("SetSoundBtnOn");
        });
        addButton("Sound off", 264, function() {
            setSound(false);
            ExternalInterface.call("SetSoundBtnOff");
        });
        addButton("Back to login", 504, function() ExternalInterface.call("ExitGameToLogin"));
        addButton("Leave game", 744, function() ExternalInterface.call("WindowReturn"));

        if (ExternalInterface.available) {
            ExternalInterface.addCallback("getUnfinishedInfo", function():String {
                received("getUnfinishedInfo");
                return UNFINISHED;
            });
            ExternalInterface.addCallback("SetIsDesktop", function():Void {
                desktop = true;
                received("SetIsDesktop");
            });
            ExternalInterface.addCallback("GetUserData", function(text:String):Void {
                report = text;
                received("GetUserData", text);
            });
            ExternalInterface.addCallback("PopSetPanel", function():Void {
                received("PopSetPanel (Flash settings)");
                try {
                    flash.system.Security.showSettings();
                } catch (e:Dynamic) {}
            });
            ExternalInterface.addCallback("SetSoundOn", function():Void {
                setSound(true);
                received("SetSoundOn");
            });
            ExternalInterface.addCallback("SetSoundOff", function():Void {
                setSound(false);
                received("SetSoundOff");
            });
        }
        show();

        ping("started");
        ExternalInterface.call("IsDesktop");
        ExternalInterface.call("SetTitleText", TITLE);
        ExternalInterface.call("SetVerText", VERSION);
        var now = Date.now();
        ExternalInterface.call("SyncDesktopTimer", Std.string(now.getHours() * 3600 + now.getMinutes() * 60 + now.getSeconds()));
        flash.Lib.fscommand("AddUserData", "");

        var then = parameter("then");
        if (then == "ExitGameToLogin" || then == "WindowReturn")
            haxe.Timer.delay(function() ExternalInterface.call(then), 2000);
    }

    // A value of the movie's own query string.
    function parameter(name:String):String {
        var url = loaderInfo != null ? loaderInfo.url : flash.Lib.current.loaderInfo.url;
        var query = url.indexOf("?");
        if (query < 0)
            return null;
        for (pair in url.substr(query + 1).split("&")) {
            var eq = pair.indexOf("=");
            if (eq > 0 && pair.substr(0, eq) == name)
                return StringTools.urlDecode(pair.substr(eq + 1));
        }
        return null;
    }

    // A request to the movie's own server; its answer does not matter.
    function ping(path:String) {
        var loader = new flash.net.URLLoader();
        loader.addEventListener(flash.events.IOErrorEvent.IO_ERROR, function(_) {});
        loader.addEventListener(flash.events.SecurityErrorEvent.SECURITY_ERROR, function(_) {});
        try {
            loader.load(new flash.net.URLRequest(path));
        } catch (e:Dynamic) {}
    }

    function setSound(on:Bool) {
        soundOn = on;
        SoundMixer.soundTransform = new SoundTransform(on ? 1 : 0);
        show();
    }

    function received(what:String, ?argument:String) {
        lastCall = what;
        show();
        var name = what.split(" ")[0];
        ping("received?call=" + StringTools.urlEncode(name) + "&arg=" + StringTools.urlEncode(argument == null ? "" : argument));
    }

    function show() {
        status.text = "Inside the launcher: " + (desktop ? "yes" : "no") + "\n"
            + "Sound: " + (soundOn ? "on" : "off") + "\n"
            + "Last call from the launcher: " + lastCall + "\n\n"
            + "Hardware report:\n" + report;
    }

    // An instance method: the runtime fails to call statics of the renamed document class
    // (Error #1006) other than main().
    function label(text:String, size:Int, x:Float, y:Float, color:Int, width:Float):TextField {
        var field = new TextField();
        field.defaultTextFormat = new TextFormat("_sans", size, color);
        field.selectable = false;
        field.x = x;
        field.y = y;
        field.width = width;
        field.height = size * 2;
        field.text = text;
        return field;
    }

    function addButton(text:String, x:Float, onClick:Void->Void) {
        var button = new Sprite();
        button.graphics.beginFill(0x3C6E9A);
        button.graphics.drawRoundRect(0, 0, 220, 48, 12, 12);
        button.graphics.endFill();
        var caption = label(text, 18, 0, 12, 0xFFFFFF, 220);
        caption.defaultTextFormat.align = flash.text.TextFormatAlign.CENTER;
        caption.setTextFormat(new TextFormat("_sans", 18, 0xFFFFFF, null, null, null, null, null,
            flash.text.TextFormatAlign.CENTER));
        caption.mouseEnabled = false;
        button.addChild(caption);
        button.x = x;
        button.y = 520;
        button.buttonMode = true;
        button.mouseChildren = false;
        button.addEventListener(flash.events.MouseEvent.CLICK, function(_) onClick());
        addChild(button);
    }

    static function main() {
        flash.Lib.current.addChild(new Main());
    }
}
