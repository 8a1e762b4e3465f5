<?php

declare(strict_types=1);

use Quorix\Web\Broker\BrokerClient;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

return static function (Request $request, App $app): Page {
    $envelope = (new BrokerClient('/run/quorix/none.sock', 2.0))->call(['version']);
    return Page::render('hello.html.twig', ['name' => (string) $envelope->success, 'csrf' => '']);
};
