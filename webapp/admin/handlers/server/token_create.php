<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\serverFailure;
use function Quorix\Web\Admin\serverStatus;
use function Quorix\Web\Admin\textField;
use function Quorix\Web\Admin\tokensPage;
use function Quorix\Web\Admin\view;

// A new token, shown on this answer only: the server keeps its hash.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $typed = ['name' => trim($request->field('name')), 'scope' => trim($request->field('scope')), 'days' => trim($request->field('days'))];
    $made = command($app, $request, $operator, ['apiToken', 'create', '--name=' . $typed['name'], '--scope=' . $typed['scope'],
        '--expires-in-days=' . ($typed['days'] === '' ? '0' : $typed['days'])]);
    $token = $made->first('api_token');
    if (!$made->success || $token === null) {
        return tokensPage($app, $request, $operator, serverFailure($made), $typed, serverStatus($made));
    }
    return view('server/secret.html.twig', [
        'title' => 'API token created',
        'section' => 'server',
        'heading' => 'API token ' . textField($token, 'name') . ' created',
        'what' => 'The token, to send as "Authorization: Bearer" followed by it',
        'secret' => textField($token, 'token'),
        'back' => '/server/tokens',
    ], $operator);
});
