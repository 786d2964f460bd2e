import flash.display.Sprite;
import flash.events.Event;
import flash.events.IOErrorEvent;
import flash.external.ExternalInterface;
import flash.net.URLLoader;
import flash.net.URLRequest;
import flash.system.Capabilities;

/**
 * The Flash control's test movie. At start it calls "SetTitleText" with "Lv.50", sends
 * fscommand "AddUserData", reports Capabilities.version through "PlayerVersion" and reads
 * "probe-data.txt" from beside itself, reporting the text through "Fetched".
 * Callbacks: "abc" answers "abc"; "nothing" answers nothing; "echo" answers its argument;
 * "callBack" calls "Echoed" with its argument, then answers "done".
 */
@:native("main")
class Main extends Sprite {
    public function new() {
        super();
        graphics.beginFill(0xFFCC00);
        graphics.drawRect(0, 0, 160, 100);
        graphics.endFill();

        ExternalInterface.addCallback("abc", function():String return "abc");
        ExternalInterface.addCallback("nothing", function():Void {});
        ExternalInterface.addCallback("echo", function(value:Dynamic):Dynamic return value);
        ExternalInterface.addCallback("callBack", function(text:String):String {
            ExternalInterface.call("Echoed", text);
            return "done";
        });

        ExternalInterface.call("SetTitleText", "Lv.50");
        flash.Lib.fscommand("AddUserData", "probe <user> data");
        ExternalInterface.call("PlayerVersion", Capabilities.version);

        var loader = new URLLoader();
        loader.addEventListener(Event.COMPLETE, function(_) ExternalInterface.call("Fetched", loader.data));
        loader.addEventListener(IOErrorEvent.IO_ERROR, function(_) ExternalInterface.call("Fetched", "error"));
        loader.load(new URLRequest("probe-data.txt"));
    }

    static function main() {
        flash.Lib.current.addChild(new Main());
    }
}
