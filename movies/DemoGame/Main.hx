import flash.display.Loader;
import flash.display.Sprite;
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.events.ProgressEvent;
import flash.events.SecurityErrorEvent;
import flash.external.ExternalInterface;
import flash.net.Socket;
import flash.net.URLRequest;
import flash.media.SoundMixer;
import flash.media.SoundTransform;
import flash.text.TextField;
import flash.text.TextFormat;
import flash.utils.ByteArray;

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
 *
 * It plays a soft background sound from its start, as a game plays its music, silenced by
 * "SetSoundOff" and its sound button. With "soundcalls=ignored" in its address it hears the
 * launcher's sound calls but leaves the sound as it is, as a game without them would.
 *
 * It plays online as the game did: it opens a socket to its realm's game server ("server=host:port"
 * in its address, 127.0.0.1:18742 by default), says HELLO with its "user" and chats every few
 * seconds, showing the last lines of the exchange with the server's clock; and it shows a
 * picture from its realm's asset host ("assets=" in its address, http://localhost:18743 by
 * default), another host than its own. What fails shows on screen too.
 */
@:native("main")
class Main extends Sprite {
    public static inline var TITLE = "Fandor - demo realm - Lv.50";
    public static inline var VERSION = "1.0.3 demo";
    // A literal backslash and "n": the launcher turns it into a line break.
    public static inline var UNFINISHED = "您还有未完成的任务。\\n现在离开游戏吗？";
    // The demo server's defaults, for a movie served without the login page's parameters.
    public static inline var DEFAULT_SERVER = "127.0.0.1:18742";
    public static inline var DEFAULT_ASSETS = "http://localhost:18743";
    static inline var CHAT_MS = 4000;
    static inline var ANSWER_SECONDS = 8;
    static inline var LINES_SHOWN = 8;
    // A server line without its end beyond this is not a line of this game.
    static inline var MAX_LINE_BYTES = 4096;
    static inline var GOOD = 0x8FE39B;
    static inline var BAD = 0xFF8A7A;
    static inline var WAITING = 0xFFD27F;

    var desktop = false;
    var soundOn = true;
    var report = "(none yet)";
    var lastCall = "(none yet)";
    var status:TextField;

    var realm:TextField;
    var exchange:TextField;
    var lines:Array<String> = [];
    var socket:Socket;
    var inbox = new ByteArray();
    var heard = false;
    var said = 0;
    var unanswered = 0;
    var waitingSince = 0.0;
    var answers = 0;
    var realmName = "";
    var chatter = ["有人一起打龙吗？", "anyone up for the dragon raid?", "出售二十块铁矿", "où est le forgeron ?",
        "那个首领真难打", "see you at the castle gate"];
    var chatBox:TextField;
    var pictureStatus:TextField;

    public function new() {
        super();
        graphics.beginFill(0x14202C);
        graphics.drawRect(0, 0, 1000, 600);
        graphics.endFill();
        graphics.beginFill(0x24405A);
        graphics.drawRect(0, 0, 1000, 64);
        graphics.endFill();

        addChild(label("Fandor demo game", 24, 20, 16, 0xFFD27F, 260));
        // The game's own text is Chinese, in the fonts of a Chinese desktop.
        var heading = label("梵朵 演示服 · 欢迎你", 24, 290, 14, 0xFFE9B0, 420);
        heading.setTextFormat(new TextFormat("微软雅黑", 24, 0xFFE9B0));
        addChild(heading);
        status = label("", 15, 24, 80, 0xE8EEF4, 560);
        status.multiline = true;
        status.wordWrap = true;
        status.height = 170;
        addChild(status);

        graphics.beginFill(0x0C1620);
        graphics.drawRoundRect(16, 262, 576, 240, 10, 10);
        graphics.endFill();
        realm = label("", 15, 28, 268, WAITING, 552);
        realm.multiline = true;
        realm.wordWrap = true;
        realm.height = 44;
        addChild(realm);
        exchange = label("", 13, 28, 314, 0xCFE3F2, 552);
        exchange.defaultTextFormat = new TextFormat("_typewriter", 13, 0xCFE3F2);
        exchange.multiline = true;
        exchange.wordWrap = true;
        exchange.height = 150;
        addChild(exchange);
        addChatBox();

        graphics.beginFill(0x0C1620);
        graphics.drawRect(612, 76, 368, 248);
        graphics.endFill();
        pictureStatus = label("", 14, 612, 332, WAITING, 368);
        pictureStatus.multiline = true;
        pictureStatus.wordWrap = true;
        pictureStatus.height = 170;
        addChild(pictureStatus);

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
            var obeySoundCalls = parameter("soundcalls") != "ignored";
            ExternalInterface.addCallback("SetSoundOn", function():Void {
                if (obeySoundCalls)
                    setSound(true);
                received("SetSoundOn");
            });
            ExternalInterface.addCallback("SetSoundOff", function():Void {
                if (obeySoundCalls)
                    setSound(false);
                received("SetSoundOff");
            });
        }
        show();
        // Looped for longer than any session lasts.
        new Ambient().play(0, 0x7FFFFFFF);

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

        // After the calls above: whoever times the movie's start times it without these.
        connectRealm();
        loadPicture();
    }

    function parameterOr(name:String, fallback:String):String {
        var value = parameter(name);
        return value == null || value == "" ? fallback : value;
    }

    function connectRealm() {
        var address = parameterOr("server", DEFAULT_SERVER);
        var colon = address.lastIndexOf(":");
        var host = colon > 0 ? address.substr(0, colon) : "";
        var port = colon > 0 ? Std.parseInt(address.substr(colon + 1)) : null;
        if (host == "" || port == null || port < 1 || port > 65535) {
            showRealm("Game server \"" + address + "\": not a host:port", BAD);
            return;
        }
        var name = parameterOr("user", "player");
        var where = "Game server " + host + ":" + port;
        realmName = where + ": connected as " + name;
        socket = new Socket();
        // The runtime says CONNECT before the connection exists: the movie speaks once the
        // server has greeted it, and only an answer to what it says shows the way back works.
        socket.addEventListener(Event.CONNECT, function(_) showRealm(where + ": connecting...", WAITING));
        socket.addEventListener(ProgressEvent.SOCKET_DATA, function(_) {
            socket.readBytes(inbox, inbox.length);
            takeLines();
            if (!heard && socket != null) {
                heard = true;
                showRealm(where + ": connected; saying HELLO as " + name, WAITING);
                send("HELLO " + name);
            }
        });
        socket.addEventListener(Event.CLOSE, function(_) {
            socket = null;
            showRealm(where + (heard ? ": connection closed" : ": connect failed (closed before any answer)"), BAD);
        });
        socket.addEventListener(IOErrorEvent.IO_ERROR, function(e:IOErrorEvent) {
            socket = null;
            showRealm(where + ": connect failed: " + e.text, BAD);
        });
        socket.addEventListener(SecurityErrorEvent.SECURITY_ERROR, function(e:SecurityErrorEvent) {
            socket = null;
            showRealm(where + ": refused: " + e.text, BAD);
        });
        showRealm(where + ": connecting...", WAITING);
        try {
            socket.connect(host, port);
        } catch (e:Dynamic) {
            socket = null;
            showRealm(where + ": connect failed: " + Std.string(e), BAD);
            return;
        }
        var chat = new haxe.Timer(CHAT_MS);
        chat.run = function() {
            if (socket == null) {
                chat.stop();
                return;
            }
            if (!heard)
                return;
            if (unanswered > 0 && haxe.Timer.stamp() - waitingSince > ANSWER_SECONDS)
                showRealm(where + ": connected, but what the movie sends has had no answer for "
                    + Std.int(haxe.Timer.stamp() - waitingSince) + " s", BAD);
            send("SAY " + chatter[said++ % chatter.length] + " (#" + said + ")");
        };
    }

    // The player's own line: typed (through the desktop's input method for Chinese) and sent
    // with Enter.
    function addChatBox() {
        var prompt = label("聊天", 14, 28, 470, 0xFFD27F, 40);
        prompt.setTextFormat(new TextFormat("宋体", 14, 0xFFD27F));
        addChild(prompt);
        chatBox = new TextField();
        chatBox.type = flash.text.TextFieldType.INPUT;
        chatBox.defaultTextFormat = new TextFormat("宋体", 14, 0xFFFFFF);
        chatBox.border = true;
        chatBox.borderColor = 0x3C6E9A;
        chatBox.background = true;
        chatBox.backgroundColor = 0x08101A;
        chatBox.x = 72;
        chatBox.y = 468;
        chatBox.width = 508;
        chatBox.height = 24;
        chatBox.maxChars = 200;
        chatBox.addEventListener(flash.events.KeyboardEvent.KEY_DOWN, function(e:flash.events.KeyboardEvent) {
            if (e.keyCode != 13)
                return;
            var text = StringTools.trim(chatBox.text);
            chatBox.text = "";
            if (text != "")
                send("SAY " + text);
        });
        addChild(chatBox);
        stage == null ? addEventListener(Event.ADDED_TO_STAGE, function(_) stage.focus = chatBox) : stage.focus = chatBox;
    }

    function send(line:String) {
        if (socket == null)
            return;
        try {
            socket.writeUTFBytes(line + "\n");
            socket.flush();
            if (unanswered++ == 0)
                waitingSince = haxe.Timer.stamp();
            addLine("> " + line);
        } catch (e:Dynamic) {
            showRealm("Game server: sending failed: " + Std.string(e), BAD);
        }
    }

    // The complete lines in what the server sent, each in UTF-8 and ending in a line feed.
    function takeLines() {
        var start = 0;
        for (i in 0...inbox.length) {
            if (inbox[i] != 10)
                continue;
            inbox.position = start;
            heardLine(StringTools.replace(inbox.readUTFBytes(i - start), "\r", ""));
            start = i + 1;
        }
        var rest = new ByteArray();
        if (start < Std.int(inbox.length))
            rest.writeBytes(inbox, start, inbox.length - start);
        inbox = rest;
        if (inbox.length > MAX_LINE_BYTES) {
            socket.close();
            socket = null;
            showRealm("Game server: a line too long; closed", BAD);
        }
    }

    function heardLine(line:String) {
        addLine(line);
        // The server answers each line the movie sends with one of these.
        if (unanswered > 0 && ~/^\[[0-9:]+\] server: (hello, |you said |unknown command )/.match(line)) {
            if (--unanswered > 0)
                waitingSince = haxe.Timer.stamp();
            showRealm(realmName + ", " + (++answers) + (answers == 1 ? " answer" : " answers"), GOOD);
        }
    }

    function addLine(line:String) {
        lines.push(line);
        if (lines.length > LINES_SHOWN)
            lines.shift();
        exchange.text = lines.join("\n");
        exchange.scrollV = exchange.maxScrollV;
    }

    function showRealm(text:String, color:Int) {
        realm.textColor = color;
        realm.text = text;
    }

    function loadPicture() {
        var url = parameterOr("assets", DEFAULT_ASSETS) + "/pictures/realm.png";
        var loader = new Loader();
        loader.x = 616;
        loader.y = 80;
        addChild(loader);
        var info = loader.contentLoaderInfo;
        info.addEventListener(Event.COMPLETE, function(_) {
            showPicture("Picture from another host: " + url + "\nloaded, " + info.width + " x " + info.height, GOOD);
        });
        info.addEventListener(IOErrorEvent.IO_ERROR, function(e:IOErrorEvent) {
            showPicture("Picture from another host: " + url + "\nfailed: " + e.text, BAD);
        });
        info.addEventListener(SecurityErrorEvent.SECURITY_ERROR, function(e:SecurityErrorEvent) {
            showPicture("Picture from another host: " + url + "\nrefused: " + e.text, BAD);
        });
        showPicture("Picture from another host: " + url + "\nloading...", WAITING);
        try {
            loader.load(new URLRequest(url));
        } catch (e:Dynamic) {
            showPicture("Picture from another host: " + url + "\nfailed: " + Std.string(e), BAD);
        }
    }

    function showPicture(text:String, color:Int) {
        pictureStatus.textColor = color;
        pictureStatus.text = text;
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

// The background sound the build makes (movies/tools/AmbientWav.hx).
@:sound("ambient.wav")
class Ambient extends flash.media.Sound {}
