import flash.display.Loader;
import flash.display.Sprite;
import flash.events.Event;
import flash.events.HTTPStatusEvent;
import flash.events.IOErrorEvent;
import flash.events.SecurityErrorEvent;
import flash.external.ExternalInterface;
import flash.net.URLLoader;
import flash.net.URLLoaderDataFormat;
import flash.net.URLRequest;
import flash.net.URLRequestHeader;
import flash.net.URLRequestMethod;
import flash.system.ApplicationDomain;
import flash.system.LoaderContext;
import flash.utils.ByteArray;

/**
 * The cross-host loads' test movie. Its address's query names the loads to make, numbered
 * from 0: "urlN" (required), "kindN" ("data", the default, for a URLLoader, or "image" for a
 * Loader, which shows a picture or plays a movie), "methodN" ("GET" or "POST"), "typeN" and
 * "bodyN" (the POST's content type and text) and "headerN" ("Name: value", one extra request
 * header). Each load reports once: "Loaded" (number, HTTP status seen or 0, bytes, text for
 * data or "WxH" for a picture or movie, the loaded content's address for those) or "Failed"
 * (number, the error event's type and text).
 */
@:native("main")
class Main extends Sprite {
    public function new() {
        super();
        var parameters:Dynamic = flash.Lib.current.loaderInfo.parameters;
        var i = 0;
        while (Reflect.hasField(parameters, "url" + i)) {
            start(i, parameters);
            ++i;
        }
        ExternalInterface.call("Started", i);
    }

    function field(parameters:Dynamic, name:String, fallback:String):String {
        return Reflect.hasField(parameters, name) ? Std.string(Reflect.field(parameters, name)) : fallback;
    }

    function start(i:Int, parameters:Dynamic) {
        var request = new URLRequest(field(parameters, "url" + i, ""));
        if (field(parameters, "method" + i, "GET") == "POST") {
            request.method = URLRequestMethod.POST;
            request.contentType = field(parameters, "type" + i, "application/octet-stream");
            request.data = field(parameters, "body" + i, "");
        }
        var header = field(parameters, "header" + i, "");
        if (header != "") {
            var colon = header.indexOf(":");
            request.requestHeaders = [new URLRequestHeader(StringTools.trim(header.substr(0, colon)),
                StringTools.trim(header.substr(colon + 1)))];
        }
        var status = 0;
        var onStatus = function(e:HTTPStatusEvent) status = e.status;
        var onError = function(e:Dynamic) ExternalInterface.call("Failed", i, e.type + " " + e.text);

        if (field(parameters, "kind" + i, "data") == "image") {
            var loader = new Loader();
            var info = loader.contentLoaderInfo;
            info.addEventListener(HTTPStatusEvent.HTTP_STATUS, onStatus);
            info.addEventListener(IOErrorEvent.IO_ERROR, onError);
            info.addEventListener(SecurityErrorEvent.SECURITY_ERROR, onError);
            info.addEventListener(Event.COMPLETE, function(_) {
                ExternalInterface.call("Loaded", i, status, info.bytesLoaded, info.width + "x" + info.height, info.url);
            });
            // A movie's classes of its own: Haxe names every movie's main class alike.
            loader.load(request, new LoaderContext(false, new ApplicationDomain(null)));
            return;
        }
        var loader = new URLLoader();
        loader.dataFormat = URLLoaderDataFormat.BINARY;
        loader.addEventListener(HTTPStatusEvent.HTTP_STATUS, onStatus);
        loader.addEventListener(IOErrorEvent.IO_ERROR, onError);
        loader.addEventListener(SecurityErrorEvent.SECURITY_ERROR, onError);
        loader.addEventListener(Event.COMPLETE, function(_) {
            var bytes:ByteArray = loader.data;
            // Large answers are reported by their size; their text is no use to a test.
            var text = bytes.length <= 4096 ? bytes.readUTFBytes(bytes.length) : "";
            ExternalInterface.call("Loaded", i, status, bytes.length, text, "");
        });
        loader.load(request);
    }

    static function main() {
        flash.Lib.current.addChild(new Main());
    }
}
